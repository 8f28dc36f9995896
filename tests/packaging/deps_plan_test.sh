#!/usr/bin/env bash
# What make run, make package and make test would install and fetch on a
# machine that has none of the packages yet: each target's own call of
# scripts/install-deps.sh (from make -n) runs with --dry-run, under a
# dpkg-query that finds nothing installed. make run and make package take
# the build-and-run list alone, the interface's node packages and the two
# caches the build reads; make test also the test list, with its servers'
# services left off, the browser tests' packages and the test FTP servers.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
names() { cat "$@" | grep -vE '^\s*(#|$)' | sort; }
build_list="$(names "$root/scripts/apt-packages.txt")"
both_lists="$(names "$root/scripts/apt-packages.txt" "$root/scripts/apt-packages-test.txt")"
mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/dpkg-query"

# The plan of one make target: its install-deps line, with --dry-run.
plan() {
  local line
  (cd "$root" && make -n "$1" BUILD="$work/build") >"$work/$1.make" || fail "make -n $1 failed"
  line="$(grep -m1 'scripts/install-deps.sh' "$work/$1.make")" || fail "make -n $1 calls no scripts/install-deps.sh"
  (cd "$root" && PATH="$work/bin:$PATH" bash -c "$line --dry-run") >"$work/$1.plan" || fail "$1: $line --dry-run failed"
}
field() { sed -n "s/^install-deps: $2: *//p" "$work/$1.plan" | tr ' ' '\n' | grep -v '^$' | sort || true; }

for target in run package test; do
  plan "$target"
  case "$target" in
    test) want="$both_lists" nodes=$'e2e\nui' fetches=$'onnxruntime\npure-ftpd\nproftpd\nspeech-vocab'
      services=$'avahi-daemon\nssh\nvsftpd' ;;
    *) want="$build_list" nodes="ui" fetches=$'onnxruntime\nspeech-vocab' services="" ;;
  esac
  [ "$(field "$target" missing)" = "$want" ] ||
    fail "make $target would install: $(diff <(echo "$want") <(field "$target" missing) | grep '^[<>]' | tr '\n' ' ')"
  [ "$(field "$target" "node packages")" = "$nodes" ] ||
    fail "make $target would fetch the node packages of: $(field "$target" "node packages" | tr '\n' ' ')"
  [ "$(field "$target" fetches | sort)" = "$(sort <<<"$fetches")" ] ||
    fail "make $target would fetch: $(field "$target" fetches | tr '\n' ' ')"
  [ "$(field "$target" "services left off")" = "$services" ] ||
    fail "make $target would leave off the services: $(field "$target" "services left off" | tr '\n' ' ')"
  count="$(field "$target" missing | wc -l)"
  echo "ok   make $target installs $count names and fetches" $(field "$target" fetches)
done
