#!/usr/bin/env bash
# Builds the Debian package of a built tree: the install rules of the tree
# into a staging folder, stripped, with the PNG icon sizes rendered from the
# scalable one, the dependencies computed by dpkg-shlibdeps plus the programs
# the program runs, then dpkg-deb. Prints the package's path.
# Usage: package-deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
build="$(cd "${1:?usage: package-deb.sh BUILD_DIR OUT_DIR}" && pwd)"
mkdir -p "${2:?usage: package-deb.sh BUILD_DIR OUT_DIR}"
out="$(cd "$2" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

package=tarnsvale-veverur
app_id=com.tarnsvale.local
# The version the tree was configured with (the program's kVersion).
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "package-deb: no project version in $build/CMakeCache.txt" >&2; exit 1; }
arch="$(dpkg --print-architecture)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

lib="$stage/usr/lib/$package"
doc="$stage/usr/share/doc/$package"
# The runtime library is stripped already; ours carry their symbol tables.
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/usr/bin/tarnsvale_local"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/libtvl_desktop.so"

for size in 16 22 24 32 48 64 128 256 512; do
  dir="$stage/usr/share/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  rsvg-convert -w "$size" -h "$size" "$root/packaging/$app_id.svg" -o "$dir/$app_id.png"
done

# A native package's change log, in the form dpkg-parsechangelog reads.
cat >"$work/changelog" <<EOF
$package ($version) stable; urgency=medium

  * Release $version.

 -- Tarnsvale <support@tarnsvale.cloud>  $(date -R -d @"${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}")
EOF
gzip -9n <"$work/changelog" >"$doc/changelog.gz"
mkdir -p "$stage/usr/share/man/man1"
gzip -9n <"$root/packaging/tarnsvale_local.1" >"$stage/usr/share/man/man1/tarnsvale_local.1.gz"

find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/tarnsvale_local"

# dpkg-shlibdeps wants a source tree's control file to run in.
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/src/debian/control"
shlibs="$(cd "$work/src" && dpkg-shlibdeps -O -e"$stage/usr/bin/tarnsvale_local" -e"$lib/libtvl_desktop.so" \
  -e"$lib/libonnxruntime.so" 2>"$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlibs" ] || { cat "$work/shlibdeps.log" >&2; echo "package-deb: dpkg-shlibdeps found nothing" >&2; exit 1; }

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"
cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: Tarnsvale <support@tarnsvale.cloud>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $shlibs, libimage-exiftool-perl
Recommends: avahi-daemon, gnome-keyring, xdg-utils
Section: graphics
Priority: optional
Homepage: https://tarnsvale.cloud/
Description: photo catalog and delivery for photographers of organised groups
 Tarnsvale Veverur keeps a local catalog of photos across internal and
 removable drives, copies camera cards with renaming and a ledger, and
 supports culling with stars, colour labels and focus scores.
 .
 It identifies the people in each photo by face matching against roster
 headshots and by jersey numbers and team colours, writes names and
 captions into IPTC and XMP through templates, and delivers photos over
 FTP, FTPS and SFTP, as ZIP archives and to an online gallery.
EOF

deb="$out/${package}_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zgzip -z6 --build "$stage" "$deb" >/dev/null
echo "$deb"
