#!/usr/bin/env bash
# What make run and make package install is enough, checked in a clean
# Debian root (debootstrap's minimal one, from this machine's Debian mirror):
# 1. scripts/install-deps.sh, as make run and make package call it, installs
#    scripts/apt-packages.txt there, and no package of the test list comes
#    with it;
# 2. the configure of make run's build (its own cmake line, from make -n run)
#    finds every package and program it looks for;
# 3. the program as this build packs it (a user's build: no test hooks) and
#    its desktop module find every library they link, the program starts
#    there headless and serves its page, and ExifTool, which it runs, answers;
# 4. the test list's servers, installed as make test installs them (with a
#    stand-in test list of only them, in a network namespace of its own),
#    are kept from starting by the install's policy and are left disabled.
# Compiling the whole program there would take longer than the suite; the
# compile is make package's own and the install test's.
# Needs root and debootstrap; skipped otherwise.
# Usage: clean_root_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}
# shellcheck source=program_address.sh
source "$root/tests/packaging/program_address.sh"
[ "$(id -u)" -eq 0 ] || skip "a clean root needs root"
command -v debootstrap >/dev/null || skip "no debootstrap"
# The root and its installs take about 400 s of a two-core machine, past what
# make test may take there; machines with four or more cores run it, and
# TVL_CLEAN_ROOT=1 runs it anywhere.
if [ "$(nproc)" -lt 4 ] && [ "${TVL_CLEAN_ROOT:-}" != 1 ]; then
  skip "fewer than four cores (TVL_CLEAN_ROOT=1 runs it)"
fi
program="$build/src/tarnsvale_local_packaged"
[ -x "$program" ] || program="$build/src/tarnsvale_local"
[ -x "$program" ] || fail "no program in $build/src"

work="$(mktemp -d)"
croot="$work/root"
pid=""
# Every process that runs inside the clean root, by the root it sees.
inside() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$croot" ] && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  set +e
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  for p in $(inside); do kill -9 "$p" 2>/dev/null; done
  for m in $(findmnt -rn -o TARGET | grep -F "$croot/" | sort -r); do umount -l "$m"; done
  # Nothing of the machine's may still be mounted in there when it goes.
  if [ -z "$(findmnt -rn -o TARGET | grep -F "$croot/")" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
in_root() { chroot "$croot" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# The machine's Debian mirror and suites (its other sources stay out).
mirror="$(awk '/^URIs:/ && /debian\/?$/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
[ -n "$mirror" ] || mirror="$(awk '/^deb / && $2 ~ /debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)"
mirror="${mirror:-http://deb.debian.org/debian}"
cache=/var/cache/apt/archives
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$croot" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -20 "$work/debootstrap.log"
  skip "debootstrap could not make a root from $mirror"
}
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  cp /etc/apt/sources.list.d/debian.sources "$croot/etc/apt/sources.list.d/"
  rm -f "$croot/etc/apt/sources.list"
fi
mount -t proc proc "$croot/proc"
# The machine's downloaded packages, as hard links (apt checks each against
# its list): the root's apt keeps its own lock, beside the machine's.
cp -al "$cache"/*.deb "$croot/var/cache/apt/archives/" 2>/dev/null || true
mkdir -p "$croot/src" "$croot/opt/tvl"
mount --bind "$root" "$croot/src"
mount -o remount,bind,ro "$croot/src"
before="$(in_root dpkg-query -W -f='${Package}\n' | sort)"
# What the build-and-run list alone brings there, as apt-get would resolve it.
in_root apt-get update -qq >"$work/update.log" 2>&1 || { cat "$work/update.log"; fail "apt-get update"; }
in_root apt-get -s install --no-install-recommends $(grep -vE '^\s*(#|$)' "$root/scripts/apt-packages.txt") \
  >"$work/simulated.txt" 2>&1 || { tail -20 "$work/simulated.txt"; fail "the build-and-run list does not resolve"; }
expected="$(awk '$1 == "Inst" {print $2}' "$work/simulated.txt" | sort)"

# 1. make run's and make package's install.
in_root bash /src/scripts/install-deps.sh --packages-only >"$work/install.log" 2>&1 || {
  tail -30 "$work/install.log"
  fail "install-deps.sh did not install the build-and-run list in a clean root"
}
installed="$(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort)"
brought="$(comm -13 <(echo "$before") <(echo "$installed"))"
count="$(wc -l <<<"$brought")"
echo "== ${SECONDS} s: make run's install brought $count packages to a root of" $(wc -l <<<"$before")
extra="$(comm -13 <(echo "$expected") <(echo "$brought"))"
[ -z "$extra" ] || fail "make run's install brought more than the build-and-run list: $(echo $extra)"
for p in vsftpd openssh-server chromium-headless-shell libgtest-dev espeak-ng lintian; do
  grep -qx "$p" <<<"$brought" && fail "make run's install brought $p, of the tests"
done

# 2. The configure of make run's own build.
(cd "$root" && make -n run BUILD=/tmp/user-build) >"$work/make-run.txt"
configure="$(grep -m1 '^cmake -S ' "$work/make-run.txt" | sed 's/ *>\/dev\/null$//')"
[ -n "$configure" ] || fail "make -n run shows no configure"
# ONNX Runtime's headers and the speech vocabulary, which make run fetches
# into the user's cache, as this build found them.
for var in TVL_ONNXRUNTIME_DIR TVL_SPEECH_VOCAB_DIR; do
  dir="$(sed -n "s/^$var:PATH=//p" "$build/CMakeCache.txt")"
  [ -d "$dir" ] || fail "this build has no $var"
  mkdir -p "$croot$dir"
  mount --bind "$dir" "$croot$dir"
  mount -o remount,bind,ro "$croot$dir"
  configure+=" -D$var=$dir"
done
echo "== $configure"
in_root bash -c "cd /src && $configure" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"
  fail "make run's configure failed with the build-and-run list alone"
}
grep -E "Could NOT find|No package '.*' found|headers not found|is missing" "$work/configure.log" &&
  fail "the configure missed a package or a fetched part"

# 3. The program as users build it.
cp "$program" "$croot/opt/tvl/tarnsvale_local"
cp "$build/src/libtvl_desktop.so" "$croot/opt/tvl/" 2>/dev/null || cp "$build"/src/host/desktop/libtvl_desktop.so "$croot/opt/tvl/"
for f in tarnsvale_local libtvl_desktop.so; do
  missing="$(in_root ldd "/opt/tvl/$f" | grep "not found" || true)"
  [ -z "$missing" ] || fail "$f lacks libraries in the clean root: $missing"
done
in_root exiftool -ver >"$work/exiftool.txt" 2>&1 || { cat "$work/exiftool.txt"; fail "ExifTool does not run"; }
mkdir -p "$croot/tmp/home"
chroot "$croot" env -i PATH=/usr/bin:/bin HOME=/tmp/home TMPDIR=/tmp LANG=C.UTF-8 \
  /opt/tvl/tarnsvale_local --headless >"$work/out" 2>"$work/err" &
pid=$!
wait_for_address "$pid" "$work/out" "$work/err"
page="$(in_root python3 - "$url" <<'EOF'
import http.cookiejar, sys, urllib.request
# The address's token is traded for a cookie on a redirect to the page.
opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
with opener.open(sys.argv[1], timeout=10) as r:
    sys.stdout.write(str(r.status) + "\n" + r.read().decode("utf-8", "replace"))
EOF
)" || fail "the page could not be read"
[ "$(head -1 <<<"$page")" = 200 ] && grep -qi "<!doctype html" <<<"$page" || fail "the program served no page: $(head -c 300 <<<"$page")"
echo "== ${SECONDS} s: the program serves its page at ${url%%\?*}"
kill "$pid"
wait "$pid" || true
pid=""

# 4. The test list's servers, as make test installs them. Their packages
# are fetched first; the install itself runs without a network.
servers=(openssh-server vsftpd avahi-daemon)
in_root apt-get install -d -y -qq --no-install-recommends "${servers[@]}" >"$work/download.log" 2>&1 || {
  cat "$work/download.log"
  fail "the servers' packages could not be fetched"
}
printf '%s\n' "${servers[@]}" >"$croot/tmp/servers.txt"
unshare --net --fork chroot "$croot" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  TVL_TEST_PACKAGE_LIST=/tmp/servers.txt bash /src/scripts/install-deps.sh --test --packages-only \
  >"$work/servers.log" 2>&1 || {
  cat "$work/servers.log"
  fail "install-deps.sh --test did not install the servers"
}
for p in "${servers[@]}"; do
  in_root dpkg-query -W -f='${Status}' "$p" | grep -q "ok installed" || fail "$p was not installed"
done
grep -q "invoke-rc.d: policy-rc.d denied execution of start" "$work/servers.log" ||
  { cat "$work/servers.log"; fail "the install's policy did not keep the services from starting"; }
for s in ssh vsftpd avahi-daemon; do
  enabled="$(cd "$croot/etc" && ls -d systemd/system/*.wants/"$s".* rc[2-5].d/S[0-9][0-9]"$s" 2>/dev/null || true)"
  [ -z "$enabled" ] || fail "the $s service is left enabled: $enabled"
done
[ ! -e "$croot/usr/sbin/policy-rc.d" ] || fail "the install left its policy-rc.d behind"
running="$(inside)"
[ -z "$running" ] || fail "processes run in the clean root after the install: $(for p in $running; do cat "/proc/$p/comm"; done)"
echo "== ${SECONDS} s: ok"
