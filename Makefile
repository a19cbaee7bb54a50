# Single entry point: dependencies, configure, build, test, benchmarks.
BUILD ?= build
JOBS  ?= $(shell nproc)
# The arm64 cross build and the root it links against and runs its tests in.
BUILD_AARCH64 ?= build-aarch64
AARCH64_ROOT  ?= $(HOME)/.cache/latticefhe/arm64-root
# The clang build: Debian's clang-$(CLANG_VERSION), in a tree of its own.
CLANG_VERSION ?= 19
BUILD_CLANG   ?= build-clang

.PHONY: deps configure build test test-long test-clang test-aarch64 bench run clean

deps:
	bash scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Tests labelled long (full program runs of minutes) run only under test-long.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE long

test-long: build
	cd $(BUILD) && ctest --output-on-failure -L long

# The whole tree (libraries, tests, benchmarks, programs) built with clang and tested as
# test does.
test-clang:
	bash scripts/deps.sh clang-$(CLANG_VERSION)
	cmake -S . -B $(BUILD_CLANG) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-$(CLANG_VERSION) >/dev/null
	cmake --build $(BUILD_CLANG) -j $(JOBS)
	cd $(BUILD_CLANG) && ctest --output-on-failure -j $(JOBS) -LE long

# The libraries and their tests cross-built for 64-bit ARM Linux and run under qemu-user
# (LATTICE_EMULATED tells the tests); the programs and their tests stay on this machine.
test-aarch64:
	bash scripts/aarch64_root.sh $(AARCH64_ROOT)
	cmake -S . -B $(BUILD_AARCH64) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake -DLATTICE_AARCH64_ROOT=$(abspath $(AARCH64_ROOT)) \
	  -DLATTICE_FHE_BUILD_PROGRAMS=OFF -DLATTICE_FHE_BUILD_BENCHMARKS=OFF >/dev/null
	cmake --build $(BUILD_AARCH64) -j $(JOBS)
	cd $(BUILD_AARCH64) && LATTICE_EMULATED=qemu-aarch64 ctest --output-on-failure -j $(JOBS) -LE long

bench: build
	@set -e; for b in $(BUILD)/bench/*_bench; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" --benchmark_min_time=0.2; done

run: build
	exec $(BUILD)/fhe/cmd/kessor/kessor $(ARGS)

clean:
	rm -rf $(BUILD)
