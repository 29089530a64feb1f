#!/usr/bin/env bash
# `make wheels`: the release wheels, into dist/release/: for each CPU (ARCHS, default
# "x86_64 aarch64") and each CPython (PYTHONS, default 3.10 to 3.13), a manylinux2014 wheel
# compiled by zig against glibc 2.17 with its C libraries linked in statically
# (scripts/wheel_deps.sh); and the sdist. Each wheel is checked like a release: auditwheel show,
# the symbol check (scripts/check_wheel_symbols.py), then the Python tests in a fresh virtual
# environment that has the wheel installed; an aarch64 wheel runs under qemu instead, in Debian's
# arm64 Python (3.11 only: the one version that can be run so, hence the one aarch64 wheel), and
# must convert like the x86_64 wheel of the same version, tested just before. Stops at the first
# failure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

read -r -a versions <<<"${PYTHONS:-3.10 3.11 3.12 3.13}"
read -r -a archs <<<"${ARCHS:-x86_64 aarch64}"
jobs=${JOBS:-2}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
# Release builds are compiled afresh by zig, not through the Makefile's compiler cache.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER

source "$root/scripts/pythons.sh"

tools=$root/.venv/bin
PLUMTAB_ZIG=$("$tools/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
export PLUMTAB_ZIG
# zig's cache (its libc++ and glibc stubs, built on first use) lives with the other build output.
export ZIG_GLOBAL_CACHE_DIR=$root/build/release/zig-cache ZIG_LOCAL_CACHE_DIR=$root/build/release/zig-cache

out=$root/dist/release
rm -rf "$out"
mkdir -p "$out"

echo "wheels: sdist"
"$tools/python" -c 'import sys; from scikit_build_core.build import build_sdist; print(build_sdist(sys.argv[1]))' "$out"

# build_venv VERSION PYTHON: an environment with the build backend, pinned as for the native build.
build_venv() {
    local version=$1 python=$2 venv=$root/build/release/build-venv/$1
    if ! "$venv/bin/python" -c 'import scikit_build_core, pybind11' >/dev/null 2>&1; then
        rm -rf "$venv"
        "$python" -m venv "$venv"
        # pip 23.1 or newer, for -C (the older pip of Python 3.10's venv lacks it).
        "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
        grep -E '^(pybind11|scikit-build-core|ninja)==' requirements-dev.txt >"$venv/requirements.txt"
        "$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$venv/requirements.txt"
    fi
    echo "$venv"
}

# test_wheel VERSION PYTHON WHEEL: the Python tests against the wheel, in a fresh environment.
test_wheel() {
    local version=$1 python=$2 wheel=$3 venv=$root/build/release/test-venv/$1
    rm -rf "$venv"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check "$wheel" -r requirements-test.txt
    # The module under test is the wheel's, not a build from the tree.
    "$venv/bin/python" -c 'import sys, plumtab._plumtab as m; assert m.__file__.startswith(sys.prefix), m.__file__; print("wheels: testing", m.__file__)'
    # WHEEL_TEST_MARKERS chooses tests by marker: CI leaves out the corpus-wide ones ("not
    # corpus"), which make test runs on the same sources; a release runs them all.
    local markers=()
    [ -z "${WHEEL_TEST_MARKERS:-}" ] || markers=(-m "$WHEEL_TEST_MARKERS")
    PATH="$venv/bin:$PATH" VIRTUAL_ENV="$venv" "$venv/bin/python" -m pytest -q -p no:cacheprovider \
        "${markers[@]}" tests/python
}

# emulated_test VERSION WHEEL: the aarch64 wheel in Debian's arm64 Python under qemu, which
# converts the sample and the corpus (when ../shared/corpus is present); its output must equal,
# byte for byte, the x86_64 wheel's of the same Python version, itself tested by the whole suite.
emulated_test() {
    local version=$1 wheel=$2 work=$root/build/release/emulated/$1 sysroot=$root/build/release/aarch64-sysroot
    local reference=$root/build/release/test-venv/$1/bin/python
    local files=("$root/examples/sample.xlsx")
    [ -d "$root/../shared/corpus" ] && files+=("$root"/../shared/corpus/files/*.xlsx "$root"/../shared/corpus/odd/*.xlsx)
    [ -n "${tested[$version]:-}" ] ||
        { echo "wheels: the x86_64 wheel for Python $version must be built and tested first, in the same run (ARCHS=\"x86_64 aarch64\")" >&2; exit 1; }
    rm -rf "$work"
    mkdir -p "$work/site"
    "$tools/python" -m zipfile -e "$wheel" "$work/site"
    local emulated=(env PYTHONPATH="$work/site" PYTHONDONTWRITEBYTECODE=1
        qemu-aarch64-static -L "$sysroot" "$sysroot/usr/bin/python$version")
    "${emulated[@]}" -c 'import platform, plumtab._plumtab as m; assert platform.machine() == "aarch64"; print("wheels: emulated", platform.machine(), m.__file__)'
    "${emulated[@]}" scripts/wheel_probe.py "${files[@]}" >"$work/aarch64.out"
    "$reference" scripts/wheel_probe.py "${files[@]}" >"$work/x86_64.out"
    cmp "$work/x86_64.out" "$work/aarch64.out"
    echo "wheels: ${#files[@]} workbooks, $(grep -c '^-- ' "$work/x86_64.out") sheets, $(grep -c '^!! ' "$work/x86_64.out") errors: the same $(stat -c %s "$work/x86_64.out") bytes on aarch64 as on x86_64"
    rm "$work/x86_64.out" "$work/aarch64.out"
}

host_cpu=$(uname -m)
declare -A tested=()  # the versions whose x86_64 wheel passed its tests in this run
for arch in "${archs[@]}"; do
    target=$arch-linux-gnu.2.17
    plat=manylinux_2_17_$arch
    export PLUMTAB_ZIG_TARGET=$target
    cross=()
    if [ "$arch" != "$host_cpu" ]; then
        [ "$arch" = aarch64 ] || { echo "wheels: no way to build or run $arch here" >&2; exit 1; }
        scripts/aarch64_sysroot.sh
    fi
    JOBS=$jobs scripts/wheel_deps.sh "$target"
    deps=$root/build/release/deps/$target
    for version in "${versions[@]}"; do
        if [ "$arch" != "$host_cpu" ]; then
            # The one arm64 CPython Debian bookworm has; a wheel ships only if it ran.
            if [ "$version" != 3.11 ]; then
                echo "wheels: no $arch Python $version to run the wheel under emulation; none built"
                continue
            fi
            cross=(-C cmake.define.Python_INCLUDE_DIR="$root/build/release/aarch64-python/include/python$version"
                -C cmake.define.PYTHON_MODULE_EXTENSION=.cpython-${version/./}-$arch-linux-gnu.so)
            export _PYTHON_HOST_PLATFORM=linux-$arch SETUPTOOLS_EXT_SUFFIX=.cpython-${version/./}-$arch-linux-gnu.so
        else
            unset _PYTHON_HOST_PLATFORM SETUPTOOLS_EXT_SUFFIX
        fi
        python=$(find_python "$version") || { echo "wheels: Python $version not found" >&2; exit 1; }
        echo "== wheels: $plat, Python $version"
        start=$SECONDS
        venv=$(build_venv "$version" "$python")
        raw=$root/build/release/raw/$arch/$version
        rm -rf "$raw"
        PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig "$venv/bin/python" -m pip wheel -q \
            --disable-pip-version-check --no-build-isolation --no-deps -w "$raw" \
            -C build-dir="build/release/build/$target/$version" \
            -C cmake.define.CMAKE_TOOLCHAIN_FILE="$root/cmake/zig-toolchain.cmake" \
            -C cmake.define.ZLIB_ROOT="$deps" \
            -C cmake.define.PLUMTAB_PORTABLE=ON \
            -C cmake.define.PLUMTAB_BUNDLED_LICENSES="$deps/licenses" \
            -C cmake.define.PLUMTAB_INFLATE=ISAL \
            -C cmake.define.PLUMTAB_WERROR=ON \
            "${cross[@]}" .
        # auditwheel names only the host's CPU in --plat; for another it finds the tag itself,
        # and the wheel's name below must then carry manylinux_2_17.
        repair_plat=$plat
        [ "$arch" = "$host_cpu" ] || repair_plat=auto
        "$tools/auditwheel" repair --plat "$repair_plat" -w "$out" "$raw"/plumtab-*.whl \
            >"$raw/repair.log" 2>&1 || { cat "$raw/repair.log"; exit 1; }
        wheel=$(ls "$out"/plumtab-*-cp${version/./}-*"$plat"*.whl)
        "$tools/auditwheel" show "$wheel"
        "$tools/python" scripts/check_wheel_symbols.py "$wheel"
        if [ "$arch" = "$host_cpu" ]; then
            test_wheel "$version" "$python" "$wheel"
            tested[$version]=1
        else
            emulated_test "$version" "$wheel"
        fi
        echo "-- wheels: $(basename "$wheel"): ok ($((SECONDS - start)) s)"
    done
done
ls -l "$out"
