#!/usr/bin/env bash
# `make test-pythons`: builds plumtab and runs its Python tests (tests/python), bar the
# corpus-wide ones, on every supported CPython this machine has (on PATH as python3.X, else
# pyenv's versions/3.X*), each in its own virtual environment build/pythons/3.X/venv with the
# tools of requirements-dev.txt. Each version keeps its own CMake build folder
# (build/pythons/3.X/build), so a rerun compiles only what changed. Every version runs even when
# one fails; absent versions are reported and skipped.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Keep in step with requires-python and the classifiers in pyproject.toml. PYTHONS="3.10 3.13"
# chooses some of them.
read -r -a versions <<<"${PYTHONS:-3.10 3.11 3.12 3.13}"

# The C++ build is the costly part; its parallelism follows the Makefile's JOBS.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-${JOBS:-2}}

# find_python
source "$root/scripts/pythons.sh"

# prepare VERSION PYTHON: the version's virtual environment with the requirements installed,
# remade when missing, broken or made by another interpreter; reinstalled when
# requirements-dev.txt or requirements-test.txt changes.
prepare() {
    local version=$1 python=$2 venv=build/pythons/$1/venv
    local stamp=$venv/.requirements-dev.sha256 wanted
    if ! "$venv/bin/python" -c 'import sys' >/dev/null 2>&1 ||
        [ "$(readlink -f "$venv/bin/python")" != "$(readlink -f "$python")" ]; then
        echo "test-pythons: creating $venv with $python"
        rm -rf "$venv"
        "$python" -m venv "$venv"
    fi
    wanted=$(cat requirements-dev.txt requirements-test.txt | sha256sum | cut -d' ' -f1)
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
        echo "test-pythons: installing Python tools into $venv"
        "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
        "$venv/bin/python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
        echo "$wanted" >"$stamp"
    fi
}

# run_version VERSION PYTHON: builds and installs plumtab into the version's environment, then
# runs the suite with that environment first on PATH (the command-line tests run `plumtab`).
run_version() {
    local version=$1 python=$2 venv=build/pythons/$1/venv
    prepare "$version" "$python"
    echo "test-pythons: building plumtab for Python $version"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
        --no-deps -C build-dir="build/pythons/$version/build" .
    echo "test-pythons: testing on Python $version"
    # The corpus-wide tests exercise the native core alone, the same on every Python: `make test`
    # runs them, and here they would add minutes per version.
    PATH="$root/$venv/bin:$PATH" VIRTUAL_ENV="$root/$venv" "$venv/bin/python" -m pytest -q \
        -m "not corpus"
}

# One version, in a process of its own so that its first failing step ends it.
if [ "${1:-}" = --one ]; then
    run_version "$2" "$3"
    exit
fi

passed=()
failed=()
skipped=()
for version in "${versions[@]}"; do
    if ! python=$(find_python "$version"); then
        echo "test-pythons: Python $version not found; skipped"
        skipped+=("$version")
        continue
    fi
    echo "== test-pythons: Python $version ($python)"
    start=$SECONDS
    if "$0" --one "$version" "$python"; then
        passed+=("$version")
        echo "-- test-pythons: Python $version: ok ($((SECONDS - start)) s)"
    else
        failed+=("$version")
        echo "-- test-pythons: Python $version: FAILED ($((SECONDS - start)) s)"
    fi
done

echo "test-pythons: passed: ${passed[*]:-none}; failed: ${failed[*]:-none}; skipped: ${skipped[*]:-none}"
[ ${#failed[@]} -eq 0 ] || exit 1
# A machine with none of them has tested nothing, which is no success.
[ ${#passed[@]} -gt 0 ] || { echo "test-pythons: no supported Python found" >&2; exit 1; }
