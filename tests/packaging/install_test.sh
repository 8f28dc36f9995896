#!/usr/bin/env bash
# The program as a user gets it: the Debian package of this build is built
# and checked (lintian, desktop-file-validate, appstreamcli), installed with
# apt-get, started from a folder outside the checkout with a photo on its
# command line and face models in the user's data folder, handed a second
# start's photo, and removed. Nothing it installed may be left; the user's
# data stays. The test build packs its program as make package builds it
# (tarnsvale_local_packaged: no test hooks), so the installed program must
# answer --help at once and ignore a test's mount table. Needs root (it
# installs into /usr); skipped otherwise.
# Usage: install_test.sh BUILD_DIR BRIDGE_CALL FACE_MODELS_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
bridge_call="$2"
models="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
package=tarnsvale-veverur
# What the package installs, not a tool the scripts install.
bindir=/usr/bin
program="$bindir/tarnsvale_local"

skip() {
  echo "skipped: $*"
  exit 77
}
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
installed && skip "$package is installed on this machine already; the test leaves it alone"

work="$(mktemp -d)"
pid=""
cleanup() {
  set +e
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  installed && DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -qq "$package" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
# shellcheck source=program_address.sh
source "$root/tests/packaging/program_address.sh"

# 1-2. Build and check the package.
deb="$(bash "$root/scripts/package-deb.sh" "$build" "$work/dist")"
# lintian leaves a database of its own in the temporary folder: in ours, which goes.
TMPDIR="$work" lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || {
  cat "$work/lintian.txt"
  fail "lintian reports errors"
}
echo "== lintian (no errors):"
cat "$work/lintian.txt"
dpkg-deb -x "$deb" "$work/unpacked"
entry="$work/unpacked/usr/share/applications/com.tarnsvale.local.desktop"
desktop-file-validate "$entry" || fail "desktop entry"
# Folders are the file manager's: "Show in file manager" and xdg-open of a
# folder must never land in this program.
grep -q "inode/directory" "$entry" && fail "the desktop entry opens folders"
grep -qx "TryExec=tarnsvale_local" "$entry" && grep -qx "StartupWMClass=com.tarnsvale.local" "$entry" ||
  fail "the desktop entry lacks TryExec or StartupWMClass"
metainfo="$work/unpacked/usr/share/metainfo/com.tarnsvale.local.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "metainfo"
grep -q "<release version=\"$("$build/src/tarnsvale_local" --version | awk '{print $NF}')\"" "$metainfo" ||
  fail "the AppStream release is not the program's version"
for size in 16 22 24 32 48 64 128 256 512; do
  [ -s "$work/unpacked/usr/share/icons/hicolor/${size}x${size}/apps/com.tarnsvale.local.png" ] || fail "no ${size}px icon"
done

# 3. Install it as a user would.
(cd "$work/dist" && DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "./$(basename "$deb")") \
  >"$work/apt.txt" 2>&1 || {
  cat "$work/apt.txt"
  fail "apt-get install"
}
dpkg-query -L "$package" >"$work/files"
[ -x "$program" ] || fail "no $program"
help_start=$(date +%s%N)
timeout 5 "$program" --help >"$work/help.txt" 2>&1 || fail "--help did not end with status 0"
(( ($(date +%s%N) - help_start) / 1000000 < 1000 )) || fail "--help took a second or more"
grep -q -- "--headless" "$work/help.txt" && grep -q -- "--version" "$work/help.txt" || fail "--help printed no usage"
code=0
timeout 5 "$program" --no-such-option >"$work/refused.txt" 2>&1 || code=$?
[ "$code" -eq 2 ] && grep -q "unknown option: --no-such-option" "$work/refused.txt" ||
  fail "an unknown option was not refused with status 2 ($code)"

# 4. The installed program, from a folder outside the checkout, with a photo
# to open and the face models in the user's data folder.
home="$work/home"
mkdir -p "$home/Pictures" "$home/.local/share/com.tarnsvale.local/models" "$work/elsewhere" "$work/tmp"
cp "$models"/*.onnx "$home/.local/share/com.tarnsvale.local/models/"
convert -size 64x48 xc:teal "$home/Pictures/first.jpg"
convert -size 64x48 xc:olive "$home/Pictures/second.jpg"
# A test's mount table with a camera card in it, which only a test build reads.
mkdir -p "$home/EOS card/DCIM"
{
  grep -m1 -E '^[0-9]+ [0-9]+ [0-9:]+ / / ' /proc/self/mountinfo
  echo "9001 1 8:177 / $home/EOS\\040card rw,relatime - vfat /dev/tvl-test-card rw"
} >"$work/mountinfo"
# Run in a subshell of its own (or with &), whose process it becomes.
start() {
  cd "$work/elsewhere" &&
    exec env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$work/tmp" TVL_TEST_MOUNTINFO="$work/mountinfo" TVL_TEST_FREE_BYTES=7 \
      "$program" --headless "$@"
}
start "$home/Pictures/first.jpg" >"$work/out" 2>"$work/err" &
pid=$!
wait_for_address "$pid" "$work/out" "$work/err"

# 5. A second start hands its photo over and ends.
(start "$home/Pictures/second.jpg") >"$work/second.out" 2>&1 || { cat "$work/second.out"; fail "the second start failed"; }
grep -q "already running: 1 path(s) handed to it" "$work/second.out" || { cat "$work/second.out"; fail "no hand-over"; }
coproc bridge { "$bridge_call" "$url"; }
ask() {
  echo "$1" >&"${bridge[1]}"
  read -r -t 30 reply <&"${bridge[0]}" || fail "no answer to $1"
  echo "$reply"
}
answer="$(ask "get_pending_open {}")"
expected="{\"id\":1,\"ok\":[{\"path\":\"$home/Pictures/first.jpg\",\"is_dir\":false},{\"path\":\"$home/Pictures/second.jpg\",\"is_dir\":false}]}"
[ "$answer" = "$expected" ] || fail "get_pending_open answered $answer"
volumes="$(ask "browse_list_mounts {}")"
case "$volumes" in *'"ok"'*) ;; *) fail "browse_list_mounts answered $volumes" ;; esac
case "$volumes" in *"EOS card"* | *tvl-test-card*) fail "the packaged program read the test's mount table: $volumes" ;; esac
space="$(ask "ingest_disk_free {\"dest\":\"$home/Pictures\"}")"
case "$space" in *'"dest_free":'[0-9]*) ;; *) fail "ingest_disk_free answered $space" ;; esac
case "$space" in *'"dest_free":7,'*) fail "the packaged program took the test's free space: $space" ;; esac
# The engine loads the user's models through the runtime installed with it.
engine=""
for _ in $(seq 1 200); do
  engine="$(ask "face_engine_status {}")"
  case "$engine" in *'"phase":"loading"'*) sleep 0.1 ;; *) break ;; esac
done
case "$engine" in *'"phase":"loaded"'*) ;; *) fail "the face engine did not load the user's models: $engine" ;; esac
grep -q "/usr/lib/$package/libonnxruntime.so" "/proc/$pid/maps" || fail "the runtime was not loaded from /usr/lib/$package"
exec {bridge[1]}>&-
kill "$pid"
wait "$pid" || true
pid=""
# The runtime's own usage records (a debug log and a session file in the
# temporary folder, an event store in the cache) are never made.
left="$(cd "$work/tmp" && ls -A | grep -E '^(mat-debug-.*\.log|\.ses)$' || true)"
[ -z "$left" ] || fail "the runtime kept usage records in the temporary folder: $left"
[ ! -e "$home/.cache/Microsoft" ] || fail "the runtime kept usage records in $home/.cache/Microsoft"

# 6. Remove it: nothing installed is left, the user's data stays.
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -qq "$package" >"$work/purge.txt" 2>&1 || {
  cat "$work/purge.txt"
  fail "apt-get purge"
}
left=0
while read -r f; do
  if [ -f "$f" ] || [ -L "$f" ]; then
    echo "left after removal: $f"
    left=1
  fi
done <"$work/files"
for d in "/usr/lib/$package" "/usr/share/doc/$package"; do
  [ -e "$d" ] && { echo "left after removal: $d"; left=1; }
done
[ "$left" -eq 0 ] || fail "files left after removal"
[ -f "$home/.local/share/com.tarnsvale.local/tarnsvale-local.db" ] || fail "the user's catalog went with the package"
echo ok
