#!/usr/bin/env bash
# Unpacks ProFTPD (with mod_tls and mod_sftp) into a folder of the build tree
# for the transport tests: a second FTP/FTPS/SFTP server beside vsftpd and
# OpenSSH. Debian's proftpd packages conflict with vsftpd, so they are
# downloaded and unpacked, never installed. With --pure-ftpd it unpacks
# Pure-FTPd instead, a third FTP server, whose package conflicts likewise.
# Safe to run again: a stamp names the versions unpacked.
# Usage: fetch-proftpd.sh [--pure-ftpd] DEST
set -euo pipefail
server=proftpd
if [ "${1:-}" = "--pure-ftpd" ]; then
  server=pure-ftpd
  shift
fi
dest="${1:?usage: fetch-proftpd.sh [--pure-ftpd] DEST}"
if [ "$server" = pure-ftpd ]; then
  packages=(pure-ftpd)
  unpacked() { [ -x "$1/usr/sbin/pure-ftpd" ] && [ -x "$1/usr/bin/pure-pw" ]; }
else
  packages=(proftpd-core proftpd-mod-crypto)
  unpacked() { [ -x "$1/usr/sbin/proftpd" ] && [ -f "$1/usr/lib/proftpd/mod_tls.so" ]; }
fi

version_of() { apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}'; }
wanted=""
for p in "${packages[@]}"; do wanted+="$p=$(version_of "$p") "; done
if unpacked "$dest" && [ -f "$dest/.stamp" ] && [ "$(cat "$dest/.stamp")" = "$wanted" ]; then
  exit 0
fi

# The downloaded packages are kept per version outside the checkout, so a
# fresh clone unpacks them without downloading them again.
work="${XDG_CACHE_HOME:-$HOME/.cache}/tarnsvale-veverur/$server/$(printf '%s' "$wanted" | sha256sum | cut -c1-16)"
case "$wanted" in
  # Without package lists the versions are unknown: nothing is kept.
  *"= "*)
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    ;;
esac
if [ ! -f "$work/.complete" ]; then
  rm -rf "$work"
  mkdir -p "$work"
  chmod 755 "$work"
  download() { (cd "$work" && apt-get download -qq "${packages[@]}" 2>/dev/null); }
  if ! download; then
    # A fresh machine may not have its package lists yet.
    [ "$(id -u)" -eq 0 ] && apt-get update -qq
    download
  fi
  touch "$work/.complete"
fi
rm -rf "$dest.new"
mkdir -p "$dest.new"
for deb in "$work"/*.deb; do
  # A damaged kept package is dropped, so the next run downloads it again.
  dpkg-deb -x "$deb" "$dest.new" || { rm -rf "$work"; exit 1; }
done
unpacked "$dest.new"
printf '%s' "$wanted" > "$dest.new/.stamp"
rm -rf "$dest"
mv "$dest.new" "$dest"
echo "fetch-proftpd: unpacked ${packages[*]} into $dest"
