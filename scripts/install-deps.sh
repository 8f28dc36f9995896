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
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=300 update -qq
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
fi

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
for pkg in ui e2e; do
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
# The second and third FTP servers of the transport and send tests (the
# transport tests fetch them too; the send tests only find them here).
bash "$here/fetch-proftpd.sh" "$root/${BUILD:-build}/third_party/proftpd"
bash "$here/fetch-proftpd.sh" --pure-ftpd "$root/${BUILD:-build}/third_party/pure-ftpd"
exit 0
