# make run: install what is missing, build Release, run the service from the project root.
# make test: build and run every test, then again under ASan+UBSan, the concurrency tests
#            under TSan, and each fuzz target for 15 s (all at once) from its seed corpus.
# make fuzz: the fuzz targets for FUZZ_SECONDS each (default 300), all at once.
# make soak: a minute of mixed load on the real service.  make bench: throughput and latency.
# make bench-peer: the same work side by side with a Go net/http server (../shared/bench).
JOBS := $(shell nproc)
CMAKE_FLAGS := -DDETECTOR_WERROR=ON
# Sanitized builds: light optimisation and line tables only, which keeps them quick to build.
SANITIZED := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
CTEST := ctest --output-on-failure -j $(JOBS)
export ASAN_OPTIONS := halt_on_error=1:detect_leaks=0
export UBSAN_OPTIONS := halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS := halt_on_error=1:second_deadlock_stack=1

FUZZ_SECONDS ?= 300

.PHONY: deps run build test test-release test-asan test-tsan test-fuzz fuzz-build fuzz soak bench bench-peer clean

deps:
	@bash scripts/deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

run: build
	./build/detector

test: test-release test-asan test-tsan test-fuzz

test-release: build
	cd build && $(CTEST)

test-asan: deps
	cmake -S . -B build-asan $(SANITIZED) -DDETECTOR_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(CTEST)

test-tsan: deps
	cmake -S . -B build-tsan $(SANITIZED) -DDETECTOR_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && $(CTEST) -L concurrency

# libFuzzer targets (clang++, ASan+UBSan) of tests/fuzz; scripts/fuzz.sh runs them in parallel
# and keeps what they find out of the repository.
fuzz-build: deps
	@bash scripts/deps.sh clang libclang-rt-14-dev
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DDETECTOR_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)

test-fuzz: fuzz-build
	bash scripts/fuzz.sh 15

fuzz: fuzz-build
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-fuzz

# About a minute of mixed, hostile and broken clients against the real service, in namespaces of
# its own; checks that it stays up, answers well, keeps its log whole and gives back threads,
# descriptors and memory. Not part of `make test`.
soak: build
	cmake --build build -j $(JOBS) --target soak_tests
	./build/tests/soak_tests

# Loads "/" and "/app_check" with wrk (see bench/bench.sh): throughput, latency, memory, start-up
# time and idle CPU; then the micro-benchmarks of the request path.
bench:
	@bash scripts/deps.sh wrk iproute2 libbenchmark-dev
	$(MAKE) build
	cmake --build build -j $(JOBS) --target micro_bench
	bash bench/bench.sh

# The service against a Go net/http server doing the same work, on the same machine at the same
# time (see ../shared/bench/README.md): ratios of throughput, latency, CPU, memory and start-up.
# PEER_BENCH names the script when the checkout lies elsewhere.
PEER_BENCH ?= ../shared/bench/run.sh
bench-peer: build
	$(PEER_BENCH) build/detector
