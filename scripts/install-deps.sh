#!/usr/bin/env bash
# Installs what building, packaging and running the program needs (make run,
# make package): the packages of scripts/apt-packages.txt, the interface's
# node packages, ONNX Runtime and the speech vocabulary. With --test (make
# test) also what only the tests need: the packages of
# scripts/apt-packages-test.txt, the browser tests' node packages and the
# second and third FTP servers. Safe to run again: apt-get runs only when a
# package is missing, npm ci only when the lock file changed.
#   --packages-only  only the system packages
#   --dry-run        print what would be installed and fetched, change nothing
# TVL_TEST_PACKAGE_LIST names another test list (the clean-root test's).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

with_tests=0 packages_only=0 dry_run=0
for arg in "$@"; do
  case "$arg" in
    --test) with_tests=1 ;;
    --packages-only) packages_only=1 ;;
    --dry-run) dry_run=1 ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done
lists=("$here/apt-packages.txt")
((with_tests)) && lists+=("${TVL_TEST_PACKAGE_LIST:-$here/apt-packages-test.txt}")
# The test list's servers and their system services: the tests start their
# own on loopback, so none of these may start or stay enabled on the machine.
servers=(openssh-server:ssh vsftpd:vsftpd avahi-daemon:avahi-daemon)

mapfile -t wanted < <(cat "${lists[@]}" | grep -vE '^\s*(#|$)')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The servers this run installs, whose services it leaves off.
new_servers=()
for s in "${servers[@]}"; do
  for p in "${missing[@]}"; do
    [ "$p" = "${s%%:*}" ] && new_servers+=("${s#*:}")
  done
done
nodes=(ui)
((with_tests)) && nodes+=(e2e)
fetches=(onnxruntime speech-vocab)
((with_tests)) && fetches+=(proftpd pure-ftpd)
((packages_only)) && nodes=() fetches=()

if ((dry_run)); then
  echo "install-deps: packages: ${wanted[*]}"
  echo "install-deps: missing: ${missing[*]}"
  echo "install-deps: services left off: ${new_servers[*]}"
  echo "install-deps: node packages: ${nodes[*]}"
  echo "install-deps: fetches: ${fetches[*]}"
  exit 0
fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # While the packages install, a policy of our own keeps the servers'
  # services from starting (a machine's own policy is left as it is).
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if ((${#new_servers[@]})) && [ ! -e "$policy" ]; then
    pattern=""
    for svc in "${new_servers[@]}"; do pattern+="$svc|$svc.*|"; done
    printf '#!/bin/sh\n# Written by install-deps.sh for the length of one install.\ncase "$1" in %s) exit 101 ;; esac\nexit 0\n' \
      "${pattern%|}" | $sudo_cmd tee "$policy" >/dev/null
    $sudo_cmd chmod 0755 "$policy"
    own_policy=1
    trap '[ "$own_policy" != 1 ] || $sudo_cmd rm -f "$policy"' EXIT
  fi
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=300 update -qq
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
  if ((own_policy)); then
    $sudo_cmd rm -f "$policy"
    own_policy=0
  fi
  # Off for good: not started at boot, under systemd (what systemctl
  # disable does, the unit's links in the targets' wants and its aliases
  # go, with or without systemd running) or SysV init, and stopped where a
  # machine's own policy let one start.
  for svc in "${new_servers[@]}"; do
    for unit in "$svc.socket" "$svc.service"; do
      [ -e "/lib/systemd/system/$unit" ] || continue
      $sudo_cmd find /etc/systemd/system -lname "*/$unit" -delete
    done
    if [ -e "/etc/init.d/$svc" ]; then
      $sudo_cmd update-rc.d "$svc" disable >/dev/null 2>&1 || true
      $sudo_cmd invoke-rc.d "$svc" stop >/dev/null 2>&1 || true
    fi
    echo "install-deps: the $svc service is off (the tests start their own servers on loopback)"
  done
fi
((packages_only)) && exit 0
# A fresh clone takes its packages from a copy kept per lock file, in hard
# links, as ccache keeps compiles: npm ci unpacks every package again (16 s
# of a warm run on two cores). The copy is made right after npm ci, before
# any tool writes its own files into the folder.
kept_root="${XDG_CACHE_HOME:-$HOME/.cache}/tarnsvale-veverur/node_modules"
# Keeps a copy of folder $1 as $2; a copy that cannot be made is left out.
keep() {
  mkdir -p "$kept_root" 2>/dev/null || return 0
  local new
  new="$(mktemp -d "$kept_root/.new-XXXXXX")" || return 0
  if cp -al "$1" "$new/node_modules" 2>/dev/null && touch "$new/.complete"; then
    rm -rf "$2"
    mv -T "$new" "$2" 2>/dev/null && return 0
  fi
  rm -rf "$new"
}
for pkg in "${nodes[@]}"; do
  lock="$root/$pkg/package-lock.json"
  [ -f "$lock" ] || continue
  modules="$root/$pkg/node_modules"
  stamp="$modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    key="$({ cat "$lock"; node --version; npm --version; } | sha256sum | cut -c1-32)"
    kept="$kept_root/$pkg-$key"
    rm -rf "$modules"
    if ! { [ -f "$kept/.complete" ] && cp -al "$kept/node_modules" "$modules" 2>/dev/null; }; then
      rm -rf "$modules"
      (cd "$root/$pkg" && npm ci --no-audit --no-fund)
      keep "$modules" "$kept"
    fi
    cp "$lock" "$stamp"
  fi
done

[ -x "$here/fetch-onnxruntime.sh" ] && "$here/fetch-onnxruntime.sh"
"$here/fetch-speech-vocab.sh"
if ((with_tests)); then
  # The second and third FTP servers of the transport and send tests (the
  # transport tests fetch them too; the send tests only find them here).
  bash "$here/fetch-proftpd.sh" "$root/${BUILD:-build}/third_party/proftpd"
  bash "$here/fetch-proftpd.sh" --pure-ftpd "$root/${BUILD:-build}/third_party/pure-ftpd"
fi
exit 0
