# Wraps CMake. Every target first installs the Debian packages it needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The whole-daemon tests mostly wait on the daemon's schedule, so ctest runs more of
# them at once than there are cores.
CTEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n * 2 < 4 ? 4 : n * 2 )))
CTEST_ARGS ?=
BOOTSTRAP = bash scripts/bootstrap.sh

# Sanitizer and cross builds each keep a directory of their own.
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
ARMHF_BUILD_DIR ?= build-armhf
FUZZ_BUILD_DIR ?= build-fuzz
BENCH_BUILD_DIR ?= build-bench
ANDROID_BUILD_DIR ?= build-android
ANDROID_ARMHF_BUILD_DIR ?= build-android-armhf
# Five repetitions; the summary compares their medians.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
# Length of the idle measurement of the running daemon; 0 leaves it out.
IDLE_SECONDS ?= 60
SANITIZER_CC ?= clang
SANITIZER_CXX ?= clang++
# -O1 keeps the sanitized runs fast enough; assertions stay on.
SANITIZER_CMAKE = -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_C_COMPILER=$(SANITIZER_CC) -DCMAKE_CXX_COMPILER=$(SANITIZER_CXX) \
	-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"
# Any report ends the process that made it and so fails its test; the daemons
# the system tests start inherit these.
ASAN_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=report_objects=1
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1
# The tests whose code runs threads; only they are built.
TSAN_LABELS = ^(core|report|bootthermal|startup|system|tools_sim)$$
TSAN_TARGETS = core_tests report_tests bootthermal_tests startup_tests system_tests tools_sim_tests

.PHONY: all build test test-asan test-tsan test-armhf test-android-api fuzz demo fleet-demo bench clean

all: build

# The packages of a target that builds first are installed before the build is
# configured, so that CMake finds them (bpfmt for the vendor-tree test).
BUILD_PROFILES = base
test: BUILD_PROFILES = base systest
demo: BUILD_PROFILES = base demo

build:
	@$(BOOTSTRAP) $(BUILD_PROFILES)
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(CTEST_JOBS) $(CTEST_ARGS)

test-asan:
	@$(BOOTSTRAP) base systest asan
	cmake -S . -B $(ASAN_BUILD_DIR) $(SANITIZER_CMAKE) -DQUON_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && $(ASAN_ENV) ctest --output-on-failure --no-tests=error -j $(CTEST_JOBS) $(CTEST_ARGS)

test-tsan:
	@$(BOOTSTRAP) base systest tsan
	cmake -S . -B $(TSAN_BUILD_DIR) $(SANITIZER_CMAKE) -DQUON_SANITIZE=thread
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_BUILD_DIR) && $(TSAN_ENV) ctest --output-on-failure --no-tests=error -j $(CTEST_JOBS) \
		-L '$(TSAN_LABELS)' $(CTEST_ARGS)

# 32-bit ARM with Debian's cross toolchain; every test, and the daemon the
# system tests start, runs under qemu-user.
test-armhf:
	@$(BOOTSTRAP) base systest armhf
	cmake -S . -B $(ARMHF_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-armhf.cmake
	cmake --build $(ARMHF_BUILD_DIR) -j $(JOBS)
	cd $(ARMHF_BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(CTEST_JOBS) $(CTEST_ARGS)

# The Android platform backend against Debian's liblog and libbase, on amd64 and,
# cross-built, on armhf under qemu. On a Linux host libbase keeps properties
# inside the process, so the system tests that start the daemon executable (it
# would wait for a sys.boot_completed nobody can give it) are left out: label
# daemon_process. Everything else runs, the vendor-tree checks included.
ANDROID_CTEST = ctest --output-on-failure --no-tests=error -j $(CTEST_JOBS) -LE daemon_process $(CTEST_ARGS)
# Then sepolicy/ compiled with each platform policy there as a device build does, and
# quon-thermal.rc against init's tables, with their negative controls. A clone without
# the folder is told so loudly.
AOSP_DIR ?= ../shared/aosp
test-android-api:
	@$(BOOTSTRAP) base systest armhf android android-armhf
	cmake -S . -B $(ANDROID_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUON_PLATFORM=android
	cmake --build $(ANDROID_BUILD_DIR) -j $(JOBS)
	cd $(ANDROID_BUILD_DIR) && $(ANDROID_CTEST)
	cmake -S . -B $(ANDROID_ARMHF_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUON_PLATFORM=android \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-armhf.cmake
	cmake --build $(ANDROID_ARMHF_BUILD_DIR) -j $(JOBS)
	cd $(ANDROID_ARMHF_BUILD_DIR) && $(ANDROID_CTEST)
	/usr/bin/python3 tests/vendor/platform_policy_check.py . $(AOSP_DIR) $(ANDROID_BUILD_DIR)/platform-policy -j $(JOBS)

# libFuzzer with ASan and UBSan: every target runs FUZZ_SECONDS seconds on its
# seed corpus and kept crash inputs; what it learns stays in the build
# directory, a crash input goes to $(FUZZ_BUILD_DIR)/artifacts/<target>/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = config boot_record formula reserved_record config_check trace config_edit
FUZZ_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fuzz:
	@$(BOOTSTRAP) base fuzz
	cmake -S . -B $(FUZZ_BUILD_DIR) $(SANITIZER_CMAKE) -DQUON_SANITIZE=address,undefined \
		-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
		-DQUON_BUILD_FUZZ=ON -DQUON_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_targets
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD_DIR)/corpus/$$t $(FUZZ_BUILD_DIR)/artifacts/$$t && \
		echo "fuzz: $$t for $(FUZZ_SECONDS) s" && \
		$(FUZZ_ENV) $(FUZZ_BUILD_DIR)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=25 -print_final_stats=1 \
			$$(test -f tests/fuzz/dict/$$t.dict && echo -dict=tests/fuzz/dict/$$t.dict) -artifact_prefix=$(FUZZ_BUILD_DIR)/artifacts/$$t/ \
			$(FUZZ_BUILD_DIR)/corpus/$$t $$(for d in tests/fuzz/corpus/$$t tests/fuzz/regressions/$$t; do \
				test -d $$d && echo $$d; done) || exit 1; \
	done

demo: build
	bash tools/demo/demo.sh

# A simulated fleet of FLEET_DEVICES handsets (a day each) replayed under the example configuration
# (A) and the same with a 5 s period (B) on the embedded Dask cluster: build/fleet-demo/out/.
FLEET_DEVICES ?= 300
FLEET_WORKERS ?= $(shell nproc)
FLEET_DEMO_DIR = $(BUILD_DIR)/fleet-demo
fleet-demo: build
	rm -rf $(FLEET_DEMO_DIR) && mkdir -p $(FLEET_DEMO_DIR)
	$(BUILD_DIR)/quon-thermal-sim --fleet $(FLEET_DEVICES) --days 1 --seed 1 --gzip --jobs $(JOBS) \
		--out $(FLEET_DEMO_DIR)/traces
	sed 's|<interval>1</interval>|<interval>5</interval>|' examples/thermal_config.xml > $(FLEET_DEMO_DIR)/config_b.xml
	$(BUILD_DIR)/quon-thermal-fleet --traces $(FLEET_DEMO_DIR)/traces --config A=examples/thermal_config.xml \
		--config B=$(FLEET_DEMO_DIR)/config_b.xml --budget 4000000 --years 3 --workers $(FLEET_WORKERS) \
		--out $(FLEET_DEMO_DIR)/out
	@cat $(FLEET_DEMO_DIR)/out/summary.txt

# Release code with debug information, so perf and callgrind can name what they measure.
# The fleet's part: FLEET_BENCH_DEVICES device-days on FLEET_WORKERS workers.
FLEET_BENCH_DEVICES ?= 240
bench:
	@$(BOOTSTRAP) base bench
	cmake -S . -B $(BENCH_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g \
		-DQUON_BUILD_BENCH=ON -DQUON_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target quon-thermal-bench quon-thermal-daemon quon-thermal-sim quon-thermal-replay \
		quon_python
	$(BENCH_BUILD_DIR)/quon-thermal-bench $(BENCH_ARGS)
	/usr/bin/python3 bench/fleet_bench.py --build $(BENCH_BUILD_DIR) --devices $(FLEET_BENCH_DEVICES) \
		--workers $(FLEET_WORKERS) --jobs $(JOBS)
	BUILD_DIR=$(BENCH_BUILD_DIR) bash scripts/count_syscalls.sh
	@if [ "$(IDLE_SECONDS)" != 0 ]; then BUILD_DIR=$(BENCH_BUILD_DIR) IDLE_SECONDS=$(IDLE_SECONDS) bash scripts/idle_cost.sh; fi

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(ARMHF_BUILD_DIR) $(FUZZ_BUILD_DIR) $(BENCH_BUILD_DIR) \
		$(ANDROID_BUILD_DIR) $(ANDROID_ARMHF_BUILD_DIR)
