#!/usr/bin/env bash
# wheel_deps.sh TARGET: builds the C libraries of the portable wheels for one zig target (such as
# x86_64-linux-gnu.2.17) as static, position-independent archives under
# build/release/deps/TARGET, with the pkg-config files the project's CMake reads: zlib, minizip,
# libxml2 and ISA-L, from Debian's source packages of the versions the native build uses, with
# Debian's patches. A rerun with the same versions and this same script builds nothing.
# Called by scripts/wheels.sh, which exports PLUMTAB_ZIG and PLUMTAB_ZIG_TARGET.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:?usage: wheel_deps.sh TARGET}
cpu=${target%%-*}
jobs=${JOBS:-2}

# Debian bookworm's source packages. libxml2's is the security update after the binary package
# this machine has (~deb12u5), whose source is no longer published; the upstream release is the same.
sources=(
    "zlib=1:1.2.13.dfsg-1"
    "minizip=1.1-8+deb12u1"
    "libxml2=2.9.14+dfsg-1.3~deb12u6"
    "libisal=2.30.0-5"
)

src=$root/build/release/src
prefix=$root/build/release/deps/$target
work=$root/build/release/deps-build/$target
stamp=$prefix/.built
wanted=$(printf '%s\n' "${sources[@]}" "$target" "$("$PLUMTAB_ZIG" version)" | cat - "$0" | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    exit 0
fi

# The unpacked source trees, once: apt-get source downloads and applies Debian's patches.
mkdir -p "$src"
for source in "${sources[@]}"; do
    package=${source%%=*}
    version=${source#*=}
    upstream=${version#*:}
    upstream=${upstream%-*}
    if [ ! -d "$src/$package-$upstream" ]; then
        echo "wheel_deps: fetching the Debian source of $package $version"
        (cd "$src" && apt-get source -qq --only-source "$package=$version" >/dev/null) ||
            { echo "wheel_deps: apt-get source $package=$version failed (is the deb-src line of scripts/setup.sh present?)" >&2; exit 1; }
    fi
done
# minizip's package unpacks to minizip-1.1 (its upstream version), the others likewise.
zlib_src=$src/zlib-1.2.13.dfsg
minizip_src=$src/minizip-1.1
libxml2_src=$src/libxml2-2.9.14+dfsg
isal_src=$src/libisal-2.30.0

rm -rf "$prefix" "$work"
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$work"
zig=$root/scripts/zig
cflags="-O2 -fPIC -fvisibility=hidden"

echo "wheel_deps: zlib for $target"
cp -a "$zlib_src" "$work/zlib"
(cd "$work/zlib" && CC="$zig/cc" AR="$zig/ar" RANLIB="$zig/ranlib" CFLAGS="$cflags" \
    ./configure --static --prefix="$prefix" --libdir="$prefix/lib" >"$work/zlib.log" 2>&1 &&
    make -j"$jobs" libz.a >>"$work/zlib.log" 2>&1 && make install >>"$work/zlib.log" 2>&1) ||
    { tail -30 "$work/zlib.log"; exit 1; }
[ -f "$prefix/lib/libz.a" ] || { echo "wheel_deps: zlib was not built" >&2; exit 1; }

echo "wheel_deps: minizip for $target"
mkdir -p "$work/minizip" "$prefix/include/minizip"
for file in ioapi unzip zip; do
    "$zig/cc" $cflags -w -I"$prefix/include" -c "$minizip_src/$file.c" -o "$work/minizip/$file.o"
done
"$zig/ar" rcs "$prefix/lib/libminizip.a" "$work"/minizip/*.o
cp "$minizip_src"/{ioapi,unzip,zip,crypt}.h "$prefix/include/minizip/"
cat >"$prefix/lib/pkgconfig/minizip.pc" <<EOF
prefix=$prefix
Name: minizip
Description: minizip's unzip and zip, static
Version: 1.1
Requires: zlib
Libs: -L\${prefix}/lib -lminizip
Cflags: -I\${prefix}/include/minizip
EOF

# libxml2 with the fewest features the parsers need: no ICU, no compression (the parts are
# inflated by the ZIP reader), no network, no modules; threads on, since conversions run in
# several threads at once.
echo "wheel_deps: libxml2 for $target"
cmake -S "$libxml2_src" -B "$work/libxml2" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/zig-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_C_VISIBILITY_PRESET=hidden \
    -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
    -DLIBXML2_WITH_THREADS=ON >"$work/libxml2.log" 2>&1 ||
    { cat "$work/libxml2.log"; exit 1; }
cmake --build "$work/libxml2" -j "$jobs" >>"$work/libxml2.log" 2>&1 &&
    cmake --install "$work/libxml2" >>"$work/libxml2.log" 2>&1 ||
    { tail -50 "$work/libxml2.log"; exit 1; }

# ISA-L's inflater (igzip, and the crc it needs) with its hand-written code for the CPU: nasm's
# x86 assembly, or the aarch64 assembly through the C compiler.
echo "wheel_deps: ISA-L for $target"
cp -a "$isal_src" "$work/isal"
case $cpu in
    x86_64) isal_arch=(host_cpu=x86_64 "CFLAGS_=-Wall -fPIC -fvisibility=hidden") ;;
    aarch64)
        # Its assembly is GNU as syntax that clang's integrated assembler partly refuses (an
        # extended 64-bit register in gen_icf_map.S): zig's clang preprocesses it and binutils'
        # as assembles it, as in Debian's own arm64 build with gcc.
        cat >"$work/as-aarch64" <<EOF
#!/bin/sh
set -e
out= source= flags=
while [ \$# -gt 0 ]; do
    case \$1 in
        -o) out=\$2; shift ;;
        -c | -g) ;;
        *.S) source=\$1 ;;
        *) flags="\$flags \$1" ;;
    esac
    shift
done
"$zig/cc" -E -D__ASSEMBLY__ \$flags "\$source" -o "\$out.s"
aarch64-linux-gnu-as -o "\$out" "\$out.s"
EOF
        chmod +x "$work/as-aarch64"
        isal_arch=(host_cpu=aarch64 arch=aarch64 AS="$work/as-aarch64"
                   "CFLAGS_aarch64=-Wall -fPIC -fvisibility=hidden") ;;
    *) echo "wheel_deps: no ISA-L build for $cpu" >&2; exit 1 ;;
esac
make -s -C "$work/isal" -f Makefile.unx -j"$jobs" units=igzip CC="$zig/cc" AR="$zig/ar" \
    "${isal_arch[@]}" lib >"$work/isal.log" 2>&1 || { tail -50 "$work/isal.log"; exit 1; }
cp "$work/isal/bin/isa-l.a" "$prefix/lib/libisal.a"
mkdir -p "$prefix/include/isa-l"
cp "$work/isal/include"/*.h "$prefix/include/isa-l/"
cat >"$prefix/lib/pkgconfig/libisal.pc" <<EOF
prefix=$prefix
Name: libisal
Description: ISA-L's igzip, static
Version: 2.30.0
Libs: -L\${prefix}/lib -lisal
Cflags: -I\${prefix}/include
EOF

# Their notices, which ship in the wheel with the code they cover; and those of zig's libc++,
# libc++abi and libunwind, linked in too.
mkdir -p "$prefix/licenses"
for tree in zlib:"$zlib_src" minizip:"$minizip_src" libxml2:"$libxml2_src" isa-l:"$isal_src"; do
    cp "${tree#*:}/debian/copyright" "$prefix/licenses/${tree%%:*}.copyright"
done
zig_lib=$(dirname "$PLUMTAB_ZIG")/lib
for library in libcxx libcxxabi libunwind; do
    cp "$zig_lib/$library/LICENSE.TXT" "$prefix/licenses/$library.LICENSE.txt"
done

echo "$wanted" >"$stamp"
echo "wheel_deps: built into $prefix"
