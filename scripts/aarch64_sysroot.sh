#!/usr/bin/env bash
# aarch64_sysroot.sh: Debian bookworm's arm64 Python 3.11 (python3.11, libpython3.11-dev and what
# they depend on), unpacked with dpkg -x into build/release/aarch64-sysroot, where
# qemu-aarch64-static -L runs it; and build/release/aarch64-python/include/python3.11, its headers
# with the arm64 pyconfig.h in place, for the cross build of the wheel. The packages are downloaded
# with apt state of their own (build/release/aarch64-apt), so the machine's dpkg learns no foreign
# architecture and none of them is installed. Done once; a rerun finds the stamp and does nothing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
base=$root/build/release
sysroot=$base/aarch64-sysroot
headers=$base/aarch64-python/include/python3.11
state=$base/aarch64-apt
stamp=$sysroot/.unpacked

# The emulator that runs it, and binutils that read its ELF files (scripts/check_wheel_symbols.py).
missing=()
for package in qemu-user-static binutils-aarch64-linux-gnu; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "aarch64_sysroot: installing ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ -f "$stamp" ] && exit 0

rm -rf "$sysroot" "$base/aarch64-python" "$state"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs" "$sysroot" "$headers"
apt=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64 -o Dir::State::Lists="$state/lists"
     -o Dir::Cache="$state/cache" -o Dir::State::status=/dev/null)
echo "aarch64_sysroot: reading bookworm's arm64 package lists"
apt-get "${apt[@]}" update -qq
# The interpreter, its headers and the libraries they need; not the tools (perl, dpkg) that
# merely come along in the dependencies.
packages=$(apt-cache "${apt[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances --no-pre-depends python3.11 libpython3.11-dev |
    grep -v '^ \|<' | grep -vE '^(perl|perl-base|perl-modules-[0-9.]+|libperl[0-9.]+|dpkg|install-info|libgdbm-compat4)$' |
    sort -u)
echo "aarch64_sysroot: downloading $(echo "$packages" | wc -w) arm64 packages"
# shellcheck disable=SC2086
(cd "$state/debs" && apt-get "${apt[@]}" download -qq $packages)
for deb in "$state"/debs/*.deb; do
    dpkg -x "$deb" "$sysroot"
done
[ -x "$sysroot/usr/bin/python3.11" ] && [ -f "$sysroot/usr/include/python3.11/Python.h" ] ||
    { echo "aarch64_sysroot: python3.11 or its headers missing after unpacking" >&2; exit 1; }

cp -a "$sysroot"/usr/include/python3.11/. "$headers/"
cp "$sysroot"/usr/include/aarch64-linux-gnu/python3.11/pyconfig.h "$headers/pyconfig.h"
touch "$stamp"
echo "aarch64_sysroot: unpacked into $sysroot"
