# Entry points. `make demo` and `make test` set up everything they need on a fresh machine.

VENV    := .venv
PY      := $(VENV)/bin/python
BUILD   := build/cpp
JOBS    ?= 2

export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)

# The builds of separate folders (each Python's, the portable wheel's, the sanitizers' two
# inflaters) compile mostly the same sources with the same flags: ccache, which setup installs,
# compiles each once. Paths are taken relative to the checkout, so folders of the same depth share.
export CCACHE_DIR ?= $(CURDIR)/build/ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CMAKE_C_COMPILER_LAUNCHER := ccache
export CMAKE_CXX_COMPILER_LAUNCHER := ccache

.PHONY: setup build cpp-test install python-test test demo sample clean bench bench-quick \
        asan-test tsan-test fuzz fuzz-ci fidelity lint wheel wheels test-pythons

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLUMTAB_WERROR=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

cpp-test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: setup
	@$(PY) -m pip install -q --no-build-isolation --no-deps .

python-test: install
	@$(PY) -m pytest --durations=10

test: cpp-test python-test

# The Python tests, bar the corpus-wide ones, on each supported CPython this machine has (3.10 to
# 3.13), each built into its own virtual environment under build/pythons/; absent versions are
# skipped with a message.
test-pythons: setup
	@JOBS=$(JOBS) scripts/test_pythons.sh

# Static checks (scripts/lint.sh); the module is installed first for stubtest.
lint: install
	@scripts/lint.sh

# A portable wheel in dist/: built, then repaired by auditwheel so that it carries libxml2,
# minizip and ISA-L (and what they need) with a manylinux tag; then tested in a fresh environment.
wheel: setup
	@rm -rf build/wheel dist/*.whl
	@$(PY) -m pip wheel -q --no-deps --no-build-isolation -w build/wheel .
	@$(VENV)/bin/auditwheel repair build/wheel/plumtab-*.whl -w dist >build/wheel/repair.log 2>&1 \
		|| { cat build/wheel/repair.log; exit 1; }
	@$(PY) -m pip install -q --no-build-isolation --no-deps .
	@$(PY) -m pytest -q tests/wheel
	@ls dist/*.whl

# The release in dist/release/: manylinux2014 wheels built with zig against glibc 2.17, x86_64 for
# CPython 3.10 to 3.13 and aarch64 for 3.11, each checked and tested (the aarch64 one under qemu),
# and the sdist (scripts/wheels.sh). PYTHONS="3.12" chooses versions, ARCHS="x86_64" the CPUs.
wheels: setup
	@JOBS=$(JOBS) scripts/wheels.sh

sample: setup
	@$(PY) scripts/make_sample.py examples/sample.xlsx

# The command line on the bundled sample: its sheets, then the first sheet as CSV.
demo: install
	@$(VENV)/bin/plumtab list examples/sample.xlsx
	@echo
	@$(VENV)/bin/plumtab convert examples/sample.xlsx

clean:
	rm -rf build

# Benchmarks against other XLSX readers, in their own environment bench/.venv (see bench/README.md).
# scripts/setup.sh brings the Debian build packages; bench/setup.sh the peers and plumtab.
bench:
	@scripts/setup.sh
	@bench/setup.sh
	@bench/.venv/bin/python bench/run.py

bench-quick:
	@scripts/setup.sh
	@bench/setup.sh
	@bench/.venv/bin/python bench/run.py --quick

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer (leaks included).
asan-test: setup
	@scripts/asan_test.sh

# The C++ tests under ThreadSanitizer (clang), in build/tsan.
tsan-test: setup
	@scripts/tsan_test.sh

# Each fuzz target for FUZZ_SECONDS seconds (clang's libFuzzer); fuzz-ci is the short CI run, a
# fixed number of inputs with a fixed seed, so that its verdict depends on the tree alone.
FUZZ_SECONDS ?= 300
fuzz: setup
	@scripts/fuzz.sh $(FUZZ_SECONDS)

fuzz-ci: setup
	@scripts/fuzz.sh --ci

# Cross-check of every corpus sheet against an independent reader (tests/fidelity/): on one
# thread, then on two with every part cut into small chunks.
fidelity: install
	@$(PY) -m pip install -q -r tests/fidelity/requirements.txt
	@$(PY) tests/fidelity/run.py --jobs 1
	@mkdir -p build
	@$(PY) tests/fidelity/run.py --jobs 2 --chunk-size 700 --report build/fidelity-threads.md
