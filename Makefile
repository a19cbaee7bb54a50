# Single entry point: dependencies, configure, build, test, benchmarks.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: deps configure build test test-long bench run clean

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

bench: build
	@set -e; for b in $(BUILD)/bench/*_bench; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" --benchmark_min_time=0.2; done

run: build
	exec $(BUILD)/fhe/cmd/kessor/kessor $(ARGS)

clean:
	rm -rf $(BUILD)
