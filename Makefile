# make test   install missing build packages, build, run the suite normally and under ASan/UBSan
# make demo   upgrades of a simulated appliance (builds only what the demo runs)
# make bench  benchmarks, one ratio line per comparison

# Every package is named, with what needs it, in the README's package list.
PACKAGES := g++ cmake make ninja-build pkg-config libcrypt-dev libicu-dev icu-devtools libssl-dev \
            libgtest-dev libbenchmark-dev passwd tzdata python3 python3-aiosmtpd samba-common-bin rsync
# What the library, the updater, the simulated dd and mkappliance need (make demo).
DEMO_PACKAGES := g++ cmake make ninja-build pkg-config libcrypt-dev libicu-dev icu-devtools libssl-dev
JOBS     := $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN := -G Ninja

.PHONY: test demo bench deps demo-deps build build-asan clean

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing || exit 1; \
	  else \
	    echo "missing packages; run as root:"; \
	    echo "  apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

demo-deps:
	@$(MAKE) --no-print-directory deps PACKAGES='$(DEMO_PACKAGES)'

build: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_BUILD_TESTS=ON
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVEXO_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

test: build build-asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target vexo_benches
	bench/compare.sh build-bench

demo: demo-deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_BUILD_TESTS=OFF
	cmake --build build -j $(JOBS) --target vexo_demo
	tools/demo.sh build

clean:
	rm -rf build build-asan build-bench
