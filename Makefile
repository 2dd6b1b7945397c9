# make run: install what is missing, build Release, run the service from the project root.
# make test: build and run every test, then again under ASan+UBSan, and the concurrency tests
#            under TSan.
JOBS := $(shell nproc)
CMAKE_FLAGS := -DDETECTOR_WERROR=ON
# Sanitized builds: light optimisation and line tables only, which keeps them quick to build.
SANITIZED := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
CTEST := ctest --output-on-failure -j $(JOBS)
# The suites that hold tests named *Concurrency*; only they are built for TSan.
TSAN_SUITES := platform_tests service_tests binary_tests
export ASAN_OPTIONS := halt_on_error=1:detect_leaks=0
export UBSAN_OPTIONS := halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS := halt_on_error=1:second_deadlock_stack=1

.PHONY: deps run build test test-release test-asan test-tsan bench clean

deps:
	@bash scripts/deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS)

run: build
	./build/detector

test: test-release test-asan test-tsan

test-release: build
	cd build && $(CTEST)

test-asan: deps
	cmake -S . -B build-asan $(SANITIZED) -DDETECTOR_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(CTEST)

test-tsan: deps
	cmake -S . -B build-tsan $(SANITIZED) -DDETECTOR_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_SUITES)
	cd build-tsan && $(CTEST) -R Concurrency

clean:
	rm -rf build build-asan build-tsan

# Loads "/" with wrk (see bench/bench.sh) and prints throughput, latency and memory.
bench: build
	@bash scripts/deps.sh wrk iproute2
	bash bench/bench.sh
