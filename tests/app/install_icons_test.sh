#!/usr/bin/env bash
# The program installs the icon its desktop entry names (Icon=com.brastonel.client): hicolor
# PNGs of every size, each as large as its folder says.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix/install.log"
for n in 16 24 32 48 64 128 256; do
  f="$prefix/share/icons/hicolor/${n}x${n}/apps/com.brastonel.client.png"
  [ -f "$f" ] || { echo "missing $f"; cat "$prefix/install.log"; exit 1; }
  size=$(identify -format '%wx%h %m' "$f")
  [ "$size" = "${n}x${n} PNG" ] || { echo "$f is $size"; exit 1; }
done
echo "install icons test passed"
