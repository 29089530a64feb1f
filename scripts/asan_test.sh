#!/usr/bin/env bash
# The C++ tests under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, in
# build/asan (Debug) with ISA-L's inflater, then the test program alone in build/asan-zlib with
# zlib's, so that both inflaters meet the same checks. Any report fails the run. LeakSanitizer is
# checked first with a program that leaks on purpose; where it cannot run (it needs ptrace, which
# some containers forbid), the tests run again without sanitizers under valgrind's leak check
# instead.
set -euo pipefail

# root, jobs, generator
source "$(dirname "${BASH_SOURCE[0]}")/cmake_env.sh"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-}"

echo "asan-test: configuring build/asan (ISA-L inflater)"
cmake -S . -B build/asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DPLUMTAB_SANITIZE=ON \
    -DPLUMTAB_INFLATE=ISAL \
    -DPLUMTAB_BUILD_TESTS=ON -DPLUMTAB_BUILD_PYTHON=OFF -DPLUMTAB_BUILD_FUZZERS=OFF >/dev/null
cmake --build build/asan -j "$jobs"

# Does LeakSanitizer work here? A program that leaks must be reported.
probe_dir=build/asan/leak-probe
mkdir -p "$probe_dir"
cat >"$probe_dir/leak.cpp" <<'EOF'
#include <cstdlib>
#include <cstring>
int main() {
    char* volatile lost = static_cast<char*>(std::malloc(4096));
    std::memset(lost, 1, 4096);
    lost = nullptr;
    return 0;
}
EOF
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/asan/CMakeCache.txt)
"${compiler:-c++}" -g -fsanitize=address "$probe_dir/leak.cpp" -o "$probe_dir/leak"
leaks_detected=0
if ! "$probe_dir/leak" >"$probe_dir/out.txt" 2>&1 && grep -q "ERROR: LeakSanitizer: detected memory leaks" "$probe_dir/out.txt"; then
    leaks_detected=1
fi

echo "asan-test: running the C++ tests (ASan + UBSan, leaks $([ $leaks_detected = 1 ] && echo checked by LeakSanitizer || echo NOT checked by LeakSanitizer))"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

# The zlib inflater: the test program only (the fuzz replays read through the same reader), run
# as one process, which is much quicker than one per test under the sanitizers.
echo "asan-test: configuring build/asan-zlib (zlib inflater)"
cmake -S . -B build/asan-zlib "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DPLUMTAB_SANITIZE=ON \
    -DPLUMTAB_INFLATE=ZLIB \
    -DPLUMTAB_BUILD_TESTS=ON -DPLUMTAB_BUILD_PYTHON=OFF -DPLUMTAB_BUILD_FUZZERS=OFF >/dev/null
cmake --build build/asan-zlib -j "$jobs" --target plumtab_tests
echo "asan-test: running the C++ tests with the zlib inflater"
build/asan-zlib/tests/cpp/plumtab_tests --gtest_brief=1

if [ "$leaks_detected" = 0 ]; then
    echo "asan-test: LeakSanitizer cannot run here:"
    sed 's/^/    /' "$probe_dir/out.txt"
    command -v valgrind >/dev/null 2>&1 || { echo "asan-test: and valgrind is missing" >&2; exit 1; }
    echo "asan-test: checking leaks with valgrind in build/valgrind instead"
    cmake -S . -B build/valgrind "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DPLUMTAB_SANITIZE=OFF \
        -DPLUMTAB_BUILD_TESTS=ON -DPLUMTAB_BUILD_PYTHON=OFF -DPLUMTAB_BUILD_FUZZERS=OFF >/dev/null
    cmake --build build/valgrind -j "$jobs"
    valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=1 \
        build/valgrind/tests/cpp/plumtab_tests --gtest_brief=1
fi
echo "asan-test: passed"
