#!/usr/bin/env bash
# Installs what building and testing plumtab needs, on a fresh Debian machine or an existing
# one: the Debian packages, a UTF-8 German locale for the locale tests, and a .venv made with
# Python 3.12 holding the build and test tools. Idempotent; quick when everything is present.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Debian packages (ISA-L inflates the ZIP entries); clang and its sanitizer runtime build the fuzz
# targets, valgrind checks leaks where LeakSanitizer cannot run; clang-format and clang-tidy check
# the C++ in make lint; dpkg-dev unpacks the Debian sources that `make wheels` builds, nasm
# assembles ISA-L's x86 code there; ccache spares the Makefile's builds compiling a file twice.
packages=(build-essential pkg-config libxml2-dev zlib1g-dev libminizip-dev libisal-dev libgtest-dev
          locales clang libclang-rt-14-dev valgrind clang-format clang-tidy dpkg-dev nasm ccache)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing Debian packages: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# `make wheels` builds libxml2, zlib, minizip and ISA-L from bookworm's source packages
# (scripts/wheel_deps.sh), which apt-get source finds through a deb-src line.
deb_src=/etc/apt/sources.list.d/plumtab-bookworm-src.sources
if [ ! -f "$deb_src" ]; then
    echo "setup: adding bookworm's source packages to apt ($deb_src)"
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
        "Suites: bookworm bookworm-updates" "Components: main" \
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "" \
        "Types: deb-src" "URIs: http://deb.debian.org/debian-security" \
        "Suites: bookworm-security" "Components: main" \
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | as_root tee "$deb_src" >/dev/null
    as_root apt-get update -qq
fi

# A non-C locale, so the tests can show that output does not depend on the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    if [ -f /etc/locale.gen ]; then
        as_root sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
        grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
        as_root locale-gen >/dev/null || echo "setup: locale-gen failed; the locale tests will be skipped"
    fi
fi

# Python 3.12: on PATH, or from pyenv.
find_python() {
    local candidate
    for candidate in "${PYTHON:-}" python3.12 "$(pyenv root 2>/dev/null)"/versions/3.12*/bin/python3.12; do
        [ -n "$candidate" ] || continue
        if "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1; then
            command -v "$candidate" 2>/dev/null || echo "$candidate"
            return 0
        fi
    done
    return 1
}

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys' >/dev/null 2>&1; then
    python=$(find_python) || { echo "setup: python3.12 not found (set PYTHON=/path/to/python3.12)" >&2; exit 1; }
    echo "setup: creating .venv with $python"
    rm -rf .venv
    "$python" -m venv .venv
fi

stamp=.venv/.requirements-dev.sha256
wanted=$(cat requirements-dev.txt requirements-test.txt | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
    echo "setup: installing Python tools into .venv"
    .venv/bin/python -m pip install -q --upgrade pip
    .venv/bin/python -m pip install -q -r requirements-dev.txt
    echo "$wanted" > "$stamp"
fi
