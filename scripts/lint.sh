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

# ---- C++ steps: clang-format and clang-tidy are added here -------------------------------------
# ---- end of the C++ steps ---------------------------------------------------------------------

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
