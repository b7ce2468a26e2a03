# Two entry points: `make test` and `make demo`. Everything else is plain CMake.
JOBS ?= $(shell nproc)
# The demo builds three targets; more jobs than that gains little and crowds a small machine.
DEMO_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 6 ? n : 6 )))
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# `make fuzz` runs every fuzz target this long; `make test` runs each briefly as a smoke test.
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 30
CMAKE_FLAGS ?=
DEMO_CAMERA ?= ProdSony05
# Suites `make test` runs, each after a banner (scripts/test-suite); one closing line counts them all.
TEST_SUITES ?= test-unit test-asan test-tsan test-fuzz
RESULTS ?=

.PHONY: all deps configure build build-asan build-tsan build-fuzz test test-unit test-asan test-tsan test-fuzz \
	fuzz demo bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORVALIX_SANITIZE=ON -DORVALIX_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIX_TSAN=ON -DORVALIX_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j$(JOBS)

# The fuzz targets need clang's libFuzzer; they build the library with ASan and UBSan of their own.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIX_FUZZ=ON \
		-DORVALIX_BENCH=OFF -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets

test-unit: build
	@RESULTS=$(RESULTS) scripts/test-suite normal $(BUILD) -j$(JOBS)

# umockdev's preload library is loaded before the ASan runtime, which ASan refuses by default.
test-asan: build-asan
	@RESULTS=$(RESULTS) ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 scripts/test-suite asan-ubsan $(ASAN_BUILD) -j$(JOBS)

# Reports from the simulator's own machinery (glib, umockdev, libudev) are suppressed by library
# name; a report from our code fails the test. The emulated usbfs hands each URB between threads
# through umockdev's socket, which the detector cannot see, so libusb's own accesses to a transfer
# read as races: accesses that uninstrumented libraries make through interceptors are not checked.
# The conformance suite (every row through every flow, as the normal and ASan suites run it) is
# left out here for CI time; the stress test and every other streaming test run.
TSAN_OPTIONS_CI = suppressions=$(CURDIR)/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
test-tsan: build-tsan
	@RESULTS=$(RESULTS) TSAN_OPTIONS=$(TSAN_OPTIONS_CI) scripts/test-suite tsan $(TSAN_BUILD) -j$(JOBS) -LE conformance

test-fuzz: build-fuzz
	@RESULTS=$(RESULTS) scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

fuzz: build-fuzz
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Every suite runs even when an earlier one fails; the summary's status is the result.
test:
	@mkdir -p $(BUILD) && rm -f $(BUILD)/test-results.txt
	@status=0; $(MAKE) --no-print-directory -k $(TEST_SUITES) RESULTS=$(abspath $(BUILD))/test-results.txt \
		|| status=$$?; scripts/test-summary $(BUILD)/test-results.txt $$status

demo: configure
	cmake --build $(BUILD) -j$(DEMO_JOBS) --target orvalix orvalix-demo simcam-run
	$(BUILD)/sim/simcam-run --pattern bars --camera $(DEMO_CAMERA) -- \
		$(BUILD)/examples/orvalix-demo -n 10 -o $(BUILD)/orvalix-demo.png

bench:
	@scripts/install-deps bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DORVALIX_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)
	for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
