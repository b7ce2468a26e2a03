# Two entry points: `make test` and `make demo`. Everything else is plain CMake.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# `make fuzz` runs every fuzz target this long; `make test` runs each briefly as a smoke test.
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 30
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan build-tsan build-fuzz test test-unit test-asan test-tsan test-fuzz fuzz demo bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORVALIX_SANITIZE=ON -DORVALIX_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIX_TSAN=ON -DORVALIX_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j$(JOBS)

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# umockdev's preload library is loaded before the ASan runtime, which ASan refuses by default.
test-asan: build-asan
	ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

# Reports from the simulator's own machinery (glib, umockdev, libudev) are suppressed by library
# name; a report from our code fails the test. The emulated usbfs hands each URB between threads
# through umockdev's socket, which the detector cannot see, so libusb's own accesses to a transfer
# read as races: accesses that uninstrumented libraries make through interceptors are not checked.
TSAN_OPTIONS_CI = suppressions=$(CURDIR)/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
test-tsan: build-tsan
	TSAN_OPTIONS=$(TSAN_OPTIONS_CI) \
		ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS)

# The fuzz targets need clang's libFuzzer; they build the library with ASan and UBSan of their own.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIX_FUZZ=ON \
		-DORVALIX_BENCH=OFF -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets

test-fuzz: build-fuzz
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

fuzz: build-fuzz
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

test: test-unit test-asan test-tsan test-fuzz

demo: build
	$(BUILD)/sim/simcam-run --camera ProdSony22 -- $(BUILD)/examples/orvalix-demo

bench:
	@scripts/install-deps bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DORVALIX_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)
	for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
