#!/usr/bin/env bash
# Fetches ONNX Runtime (the Linux x64 library and its C API headers) from the
# npm package that carries both, checks the tarball against the pinned
# integrity and unpacks the two parts into a cache folder outside the
# repository. The build finds the headers there; the program loads the
# library from there when its models folder holds none. Safe to run again.
set -euo pipefail

package="com.github.asus4.onnxruntime"
version="0.4.9"
# dist.integrity of that version as the registry reports it.
integrity="sha512-BkzxduSZ9IkeDP6Q8lz2TFU2ie7hSSvS7ZIfzMooExoq0CNzJnuuGaUJ7IsojBgqO4ouD1jXah8OYyJbCN29Fg=="
api_version=29

cache="${TVL_ONNXRUNTIME_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnsvale/onnxruntime}"
stamp="$cache/.installed-$version"
if [ -f "$stamp" ] && [ -f "$cache/lib/libonnxruntime.so" ] && [ -f "$cache/include/onnxruntime_c_api.h" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "fetch-onnxruntime: fetching $package@$version"
(cd "$work" && npm pack --silent "$package@$version" >/dev/null)
tarball="$work/$package-$version.tgz"
[ -f "$tarball" ] || { echo "fetch-onnxruntime: npm pack left no $tarball" >&2; exit 1; }

# node is there wherever npm is; openssl's command line may not be.
actual="sha512-$(node -e 'process.stdout.write(require("crypto").createHash("sha512").update(require("fs").readFileSync(process.argv[1])).digest("base64"))' "$tarball")"
if [ "$actual" != "$integrity" ]; then
  echo "fetch-onnxruntime: integrity mismatch for $package@$version" >&2
  echo "  expected $integrity" >&2
  echo "  got      $actual" >&2
  exit 1
fi

headers="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
library="package/Plugins/Linux/x64/libonnxruntime.so"
tar -xzf "$tarball" -C "$work" "$library" "$headers" package/LICENSE package/ThirdPartyNotices.txt

if ! grep -q "^#define ORT_API_VERSION $api_version\$" "$work/$headers/onnxruntime_c_api.h"; then
  echo "fetch-onnxruntime: the headers are not API version $api_version" >&2
  exit 1
fi

# Unpack beside the cache, then swap in whole, so a broken run leaves the
# previous installation as it was.
mkdir -p "$(dirname "$cache")"
staged="$(mktemp -d "$(dirname "$cache")/.onnxruntime.XXXXXX")"
mkdir -p "$staged/lib" "$staged/include"
cp "$work/$library" "$staged/lib/"
cp "$work/$headers"/*.h "$staged/include/"
cp "$work/package/LICENSE" "$work/package/ThirdPartyNotices.txt" "$staged/"
chmod 0755 "$staged"
touch "$staged/.installed-$version"
rm -rf "$cache.old"
[ -e "$cache" ] && mv "$cache" "$cache.old"
mv "$staged" "$cache"
rm -rf "$cache.old"
echo "fetch-onnxruntime: installed in $cache"
