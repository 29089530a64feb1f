#!/usr/bin/env bash
# Creates the benchmark's environment bench/.venv with Python 3.12, installs the pinned peers
# from bench/requirements.txt, and (re)installs plumtab from this checkout into it, so the
# benchmark always measures the current source. Idempotent; the plumtab build is incremental.
# Needs the Debian build packages that scripts/setup.sh installs.
set -euo pipefail

bench=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench")
cd "$root"
venv=bench/.venv

find_python() {
    local candidate
    # pyenv's before PATH's, which under make starts with the project's .venv.
    for candidate in "${PYTHON:-}" "$(pyenv root 2>/dev/null)"/versions/3.12*/bin/python3.12 python3.12; do
        [ -n "$candidate" ] || continue
        if "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1; then
            command -v "$candidate" 2>/dev/null || echo "$candidate"
            return 0
        fi
    done
    return 1
}

if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import sys' >/dev/null 2>&1; then
    python=$(find_python) || { echo "bench setup: python3.12 not found (set PYTHON=/path/to/python3.12)" >&2; exit 1; }
    echo "bench setup: creating $venv with $python"
    rm -rf "$venv"
    "$python" -m venv "$venv"
fi

stamp=$venv/.requirements.sha256
wanted=$(sha256sum bench/requirements.txt | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
    echo "bench setup: installing the pinned peers into $venv"
    "$venv/bin/python" -m pip install -q --upgrade pip
    "$venv/bin/python" -m pip install -q -r bench/requirements.txt
    echo "$wanted" > "$stamp"
fi

# plumtab from the working tree (or from PLUMTAB_SOURCE, another source tree such as a clean
# export of a commit), built in a directory of its own so it never shares (or races) the build
# directory of the project's .venv.
source_tree=${PLUMTAB_SOURCE:-$root}
build_root=$root/build/bench-python/$(echo "$source_tree" | sha256sum | cut -c1-8)
echo "bench setup: installing plumtab from $source_tree into $venv"
CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-2} "$venv/bin/python" -m pip install -q --no-build-isolation \
    --no-deps --config-settings=build-dir="$build_root/{wheel_tag}" "$source_tree"
"$venv/bin/python" -c 'import plumtab; print("bench setup: plumtab", plumtab.__file__)'

# The stage timer (bench/stages.cpp), linked with the core libraries that build just made, so its
# figures are for the same source. It uses the core's inner classes, which an older source tree
# may lack: then the results leave the stages out and say why.
stages=$venv/plumtab-stages
rm -f "$stages"
core_dir=$(ls -dt "$build_root"/*/core | head -1)
mapfile -t core_libs < <(find "$core_dir" -name 'libplumtab_*.a' | sort)
# shellcheck disable=SC2046 # pkg-config's flags are meant to split into words
if ! c++ -O2 -std=c++17 -I"$source_tree" $(pkg-config --cflags libxml-2.0 minizip) \
    -o "$stages" bench/stages.cpp -Wl,--start-group "${core_libs[@]}" -Wl,--end-group \
    $(pkg-config --libs libxml-2.0 minizip zlib) $(pkg-config --libs libisal 2>/dev/null) \
    -pthread 2>"$venv/plumtab-stages.log"; then
    echo "bench setup: the stage timer did not build against $source_tree (see $venv/plumtab-stages.log)"
fi

# The ISA-L floor's helper (bench/runners.py loads it from the environment's folder).
cc -O2 -shared -fPIC -o "$venv/isal_floor.so" bench/isal_floor.c -lisal

# What was installed, for the results' machine section.
if commit=$(git -C "$source_tree" rev-parse --short HEAD 2>/dev/null); then
    changes=$(git -C "$source_tree" status --porcelain -- . ':!bench' 2>/dev/null | head -1)
    echo "$source_tree at $commit${changes:+ with uncommitted changes}" > "$venv/.plumtab-source"
else
    echo "$source_tree (not a git checkout)" > "$venv/.plumtab-source"
fi
