#!/usr/bin/env bash
# The C++ tests under ThreadSanitizer (clang), in build/tsan: the inflater's thread, the threads
# that read chunks of one sheet, and sheets converted in parallel. Any report fails the run.
set -euo pipefail

# root, jobs, generator
source "$(dirname "${BASH_SOURCE[0]}")/cmake_env.sh"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
echo "tsan-test: configuring build/tsan"
CC=clang CXX=clang++ cmake -S . -B build/tsan "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DPLUMTAB_SANITIZE=OFF \
    -DPLUMTAB_BUILD_TESTS=ON -DPLUMTAB_BUILD_PYTHON=OFF -DPLUMTAB_BUILD_FUZZERS=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target plumtab_tests
echo "tsan-test: running the C++ tests"
build/tsan/tests/cpp/plumtab_tests --gtest_brief=1
echo "tsan-test: passed"
