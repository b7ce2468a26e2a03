#!/bin/sh
# Installs the build tree to a temporary prefix, moves the prefix elsewhere (the install must not
# remember where it was put), builds the quick start against it with pkg-config and with CMake's
# find_package, and runs both under the installed simcam-run; a C++ program uses the Orvalix_ set.
# usage: install_check.sh BUILD_DIR CAMERA
set -eu
build=$1
camera=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/first" >/dev/null
mv "$tmp/first" "$tmp/prefix"
p=$tmp/prefix
libdir=$(ls -d "$p"/lib*/pkgconfig | head -n1)
libdir=${libdir%/pkgconfig}

test -f "$p/lib/udev/rules.d/70-orvalix.rules" || { echo "udev rule not installed"; exit 1; }
test -x "$p/bin/simcam-run" || { echo "simcam-run not installed"; exit 1; }
test -x "$p/bin/orvalix-demo" || { echo "orvalix-demo not installed"; exit 1; }

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -Wall -Wextra -Werror $(pkg-config --cflags orvalix) "$p/share/orvalix/examples/quickstart/quickstart.c" \
   -o "$tmp/quickstart-pc" $(pkg-config --libs orvalix) -Wl,-rpath,"$libdir"

# From C++ the Orvalix_ set links too (C++ names).
cat >"$tmp/first.cpp" <<'CPP'
#include <cstdio>
#include "orvalix.h"
int main() {
    OrvalixInstV2 aInst[ORVALIX_MAX];
    std::printf("%s %u\n", Orvalix_Version(), Orvalix_EnumV2(aInst));
}
CPP
c++ -Wall -Wextra -Werror $(pkg-config --cflags orvalix) "$tmp/first.cpp" -o "$tmp/first-cpp" \
    $(pkg-config --libs orvalix) -Wl,-rpath,"$libdir"
case $("$p/bin/simcam-run" --camera "$camera" -- "$tmp/first-cpp") in
    "1.0."*" 1") ;;
    *) echo "the C++ program did not see the camera"; exit 1 ;;
esac

cmake -S "$p/share/orvalix/examples/quickstart" -B "$tmp/qs" -DCMAKE_PREFIX_PATH="$p" >/dev/null
cmake --build "$tmp/qs" >/dev/null

for prog in "$tmp/quickstart-pc" "$tmp/qs/quickstart"; do
    out=$("$p/bin/simcam-run" --camera "$camera" -- "$prog")
    echo "$prog: $out"
    case $out in
        *" image, centre pixel "*) ;;
        *) echo "no image from $prog"; exit 1 ;;
    esac
done
# The installed demo finds the library of its own prefix.
"$p/bin/simcam-run" --camera "$camera" -- "$p/bin/orvalix-demo" -n 2 -o "$tmp/demo.ppm" >/dev/null
test -s "$tmp/demo.ppm"
echo "installed tree works from a moved prefix"
