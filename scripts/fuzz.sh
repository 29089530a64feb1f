#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build/fuzz and runs each, one after the
# other, from the seeds made by fuzz/make_seeds.py and the regression inputs in fuzz/regressions.
# Fails when a target finds a crash, a leak, a timeout (30 s, 300 s in the CI run; real corpus
# files take up to ~11 s under the sanitizers) or an out-of-memory input (kept in
# build/fuzz/artifacts), or leaves a temporary file.
#
#   scripts/fuzz.sh [SECONDS]   each target for SECONDS (default 300) with a random seed, growing
#                               the corpus kept in build/fuzz/corpus across runs
#   scripts/fuzz.sh --ci        each target for a fixed number of inputs with a fixed seed from the
#                               seeds alone, so the same tree always gives the same verdict
#
# FUZZ_TARGETS="fuzz_parts fuzz_workbook" runs only those targets; FUZZ_BUILD chooses the build
# folder (default build/fuzz).
set -euo pipefail

ci=0
seconds=300
if [ "${1:-}" = "--ci" ]; then
    ci=1
else
    seconds=${1:-300}
fi
# root, jobs, generator
source "$(dirname "${BASH_SOURCE[0]}")/cmake_env.sh"
build=${FUZZ_BUILD:-build/fuzz}

command -v clang++ >/dev/null 2>&1 || { echo "fuzz: clang++ is missing (scripts/setup.sh installs it)" >&2; exit 1; }

echo "fuzz: building the targets in $build"
CC=clang CXX=clang++ cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLUMTAB_SANITIZE=ON -DPLUMTAB_INFLATE=ISAL -DPLUMTAB_BUILD_FUZZERS=ON -DPLUMTAB_BUILD_TESTS=OFF \
    -DPLUMTAB_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j "$jobs"

python=python3
[ -x .venv/bin/python ] && python=.venv/bin/python
rm -rf "$build/seeds"
"$python" fuzz/make_seeds.py "$build/seeds"

# Target, largest input and the inputs of a CI run (about a minute each here), in run order.
targets=(fuzz_worksheet:65536:30000 fuzz_parts:65536:25000 fuzz_workbook:262144:8000
         fuzz_numbers:4096:200000 fuzz_xml_diff:65536:8000 fuzz_chunks:65536:20000)

export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
mkdir -p "$build/artifacts" "$build/logs"
failed=0
for entry in "${targets[@]}"; do
    IFS=: read -r target max_len ci_runs <<<"$entry"
    if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $target "* ]]; then
        continue
    fi
    if [ "$ci" -eq 1 ]; then
        # A fresh corpus each time: what earlier runs grew must not change the verdict.
        corpus="$build/ci-corpus/$target"
        rm -rf "$corpus"
        # Only a hang may time out here: the verdict must not depend on how busy the machine is.
        budget=(-seed=1 -runs="$ci_runs" -timeout=300)
        what="$ci_runs inputs, seed 1"
    else
        corpus="$build/corpus/$target"
        budget=(-max_total_time="$seconds" -timeout=30)
        what="${seconds}s"
    fi
    regressions=()
    [ -d "fuzz/regressions/$target" ] && regressions=("fuzz/regressions/$target")
    scratch="$build/tmp/$target"
    log="$build/logs/$target.log"
    mkdir -p "$corpus"
    rm -rf "$scratch"
    mkdir -p "$scratch"
    rm -f "$build/artifacts/$target"-*
    echo "fuzz: $target for $what"
    status=0
    TMPDIR="$root/$scratch" "$build/fuzz/$target" "$corpus" "$build/seeds/$target" \
        "${regressions[@]}" "${budget[@]}" -max_len="$max_len" -report_slow_units=30 \
        -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    coverage=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 || true)
    found=$(ls "$build/artifacts/$target"-* 2>/dev/null || true)
    leftover=$(ls "$scratch" 2>/dev/null || true)
    if [ "$status" -ne 0 ] || [ -n "$found" ]; then
        echo "fuzz: $target FAILED (exit $status); input kept as: ${found:-none}; end of $log:"
        grep -av '^#[0-9]' "$log" | tail -40 | sed 's/^/    /'
        failed=1
    elif [ -n "$leftover" ]; then
        echo "fuzz: $target left files in its temporary directory: $leftover"
        failed=1
    else
        echo "fuzz: $target passed: ${runs:-?} inputs, ${speed:-?}/s, ${coverage:-cov: ?}"
    fi
done

[ "$failed" -eq 0 ] || { echo "fuzz: failures found" >&2; exit 1; }
echo "fuzz: every target passed"
