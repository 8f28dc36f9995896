#!/usr/bin/env bash
# Installs what the build and the tests need. Safe to run again: apt-get runs
# only when a package is missing, npm ci only when the lock file changed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/apt-packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for pkg in ui e2e; do
  lock="$root/$pkg/package-lock.json"
  [ -f "$lock" ] || continue
  stamp="$root/$pkg/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    (cd "$root/$pkg" && npm ci --no-audit --no-fund)
    cp "$lock" "$stamp"
  fi
done

[ -x "$here/fetch-onnxruntime.sh" ] && "$here/fetch-onnxruntime.sh"
"$here/fetch-speech-vocab.sh"
# The second FTP/SFTP server of the transport tests (the tests fetch it too).
bash "$here/fetch-proftpd.sh" "$root/${BUILD:-build}/third_party/proftpd"
exit 0
