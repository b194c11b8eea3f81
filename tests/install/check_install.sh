#!/usr/bin/env bash
# check_install.sh BUILD_DIR CONSUMER_SRC
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libvarnex.so | head -n1)")
for lib in libTrelm.so libSievoSDK.so libZQStreamEnc.so; do
  [ -f "$libdir/$lib" ] || { echo "missing $lib in $libdir"; exit 1; }
done
[ -x "$prefix/bin/varnex" ] || { echo "missing the varnex tool"; exit 1; }
"$prefix/bin/varnex" --version

# pkg-config
PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
cc -std=c99 -Wall -Werror "$src/consumer.c" -o "$work/consumer_pc" $(pkg-config --cflags --libs varnex) \
  -Wl,-rpath,"$libdir"
"$work/consumer_pc"

# find_package
cmake -S "$src" -B "$work/cb" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cb" >/dev/null
"$work/cb/consumer"
echo "install consumer ok"
