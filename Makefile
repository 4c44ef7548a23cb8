# The two commands of the README: `make demo` and `make test`.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
# `make soak` runs the long forms: fuzzers for ten minutes each, and every
# kill and fault-injection test at its full count of moments (KOVA_SOAK=1);
# `make test` runs them bounded, so it stays within half an hour on 2 cores.
SOAK_FUZZ_SECONDS ?= 600
STAGE = ./scripts/stage.sh

.PHONY: setup build build-asan test test-fast test-asan fuzz soak demo demo-exchange bench clean

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKOVA_WERROR=ON -DKOVA_SANITIZE=ON -DKOVA_WITH_QT=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-fast: build
	@$(STAGE) "tests (plain build)" sh -c 'cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)'

test-asan: build-asan
	@$(STAGE) "tests (sanitizer build)" sh -c 'cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)'

test:
	@$(STAGE) "setup" $(MAKE) setup
	@$(STAGE) "plain build" $(MAKE) build
	@$(MAKE) test-fast
	@$(STAGE) "sanitizer build" $(MAKE) build-asan
	@$(MAKE) test-asan
	@$(STAGE) "fuzzers" $(MAKE) fuzz

fuzz: setup
	./scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

soak: build
	@$(STAGE) "soak tests" sh -c 'cd $(BUILD) && KOVA_SOAK=1 QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)'
	@$(STAGE) "soak fuzzers" ./scripts/fuzz.sh $(FUZZ_BUILD) $(SOAK_FUZZ_SECONDS)

demo: build
	./scripts/demo.sh $(BUILD)

demo-exchange: build
	./scripts/demo_exchange.sh $(BUILD)

bench: build
	./scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
