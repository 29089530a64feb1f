#!/usr/bin/env bash
# `make lint`: every static check, each reported on its own; all of them run, then the script
# fails if any failed, so one run shows every problem. Uses the tools in .venv (scripts/setup.sh)
# and, for stubtest, the plumtab module installed there (`make install`).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bin=.venv/bin

failed=()

# step NAME COMMAND...: runs one check and records it when it fails.
step() {
    local name=$1
    shift
    echo "== lint: $name"
    if "$@"; then
        echo "-- lint: $name: ok"
    else
        echo "-- lint: $name: FAILED"
        failed+=("$name")
    fi
}

step "include direction" "$bin/python" scripts/check_layers.py

# The C++: formatting as .clang-format says, and the checks .clang-tidy names, over a compile
# database of the whole tree (module included) configured in build/lint.
cpp_files() {
    git ls-files 'core/*.h' 'core/*.cpp' 'bindings/*.h' 'bindings/*.cpp' 'tests/cpp/*.h' \
        'tests/cpp/*.cpp' 'fuzz/*.h' 'fuzz/*.cpp'
}
clang_format() {
    cpp_files | xargs clang-format --dry-run -Werror
}
clang_tidy() {
    cmake -S . -B build/lint -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DPLUMTAB_BUILD_PYTHON=ON -DPython_EXECUTABLE="$root/$bin/python" \
        -Dpybind11_DIR="$("$bin/python" -m pybind11 --cmakedir)" >/dev/null
    # The fuzz targets build only with clang's libFuzzer, so they are not in this database.
    local status=0
    run-clang-tidy -p build/lint -j "${JOBS:-2}" -quiet "$root/(core|bindings|tests/cpp)/" \
        >build/lint/clang-tidy.log 2>&1 || status=$?
    # Only the findings: not the commands, nor the counts of warnings in system headers.
    grep -v -e '^[0-9]* warnings\? generated' -e '^Suppressed [0-9]* warnings' \
        -e '^Use -header-filter' -e '^clang-tidy-[0-9]* ' build/lint/clang-tidy.log || true
    return "$status"
}
step "clang-format" clang_format
step "clang-tidy" clang_tidy

step "ruff check" "$bin/ruff" check .
step "ruff format" "$bin/ruff" format --check .
step "mypy" "$bin/mypy"
# The shipped stub, bindings/plumtab/__init__.pyi (found through mypy_path in pyproject.toml),
# against the built module in .venv.
step "stubtest" "$bin/python" -m mypy.stubtest --mypy-config-file pyproject.toml \
    --allowlist bindings/stubtest-allowlist.txt plumtab

if [ ${#failed[@]} -gt 0 ]; then
    summary=$(printf '%s, ' "${failed[@]}")
    echo "lint: ${#failed[@]} step(s) failed: ${summary%, }"
    exit 1
fi
echo "lint: all steps passed"
