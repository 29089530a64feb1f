# Sourced by the scripts that configure CMake builds of their own (sanitizers, fuzzing): they run
# in the project's root with its tools first on PATH, build with the Makefile's JOBS, and use Ninja
# where it is installed.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
if [ -d .venv/bin ]; then
    export PATH="$root/.venv/bin:$PATH"
fi
jobs=${JOBS:-2}
generator=()
if command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
fi
