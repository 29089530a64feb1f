# Sourced by the scripts that run on every supported CPython (test_pythons.sh, wheels.sh).

# find_python 3.X: the path of an interpreter of that version, if any (on PATH as python3.X, else
# pyenv's versions/3.X*): the base interpreter, not a pyenv shim or a virtual environment's link to
# it (the Makefile puts .venv/bin on PATH).
find_python() {
    local version=$1 candidate pyenv_root
    pyenv_root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
    for candidate in "python$version" "$pyenv_root"/versions/"$version".*/bin/python"$version"; do
        "$candidate" -c "import sys
assert '%d.%d' % sys.version_info[:2] == '$version'
print(getattr(sys, '_base_executable', sys.executable))" 2>/dev/null && return 0
    done
    return 1
}
