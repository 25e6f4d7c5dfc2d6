# Wraps CMake. Every target first installs the Debian packages it needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
BOOTSTRAP = bash scripts/bootstrap.sh

# Sanitizer and cross builds each keep a directory of their own.
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
ARMHF_BUILD_DIR ?= build-armhf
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
TSAN_LABELS = ^(core|report|bootthermal|startup|system)$$
TSAN_TARGETS = core_tests report_tests bootthermal_tests startup_tests system_tests

.PHONY: all build test test-asan test-tsan test-armhf demo clean

all: build

build:
	@$(BOOTSTRAP) base
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@$(BOOTSTRAP) base systest
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-asan:
	@$(BOOTSTRAP) base systest asan
	cmake -S . -B $(ASAN_BUILD_DIR) $(SANITIZER_CMAKE) -DQUON_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && $(ASAN_ENV) ctest --output-on-failure --no-tests=error -j $(JOBS) $(CTEST_ARGS)

test-tsan:
	@$(BOOTSTRAP) base systest tsan
	cmake -S . -B $(TSAN_BUILD_DIR) $(SANITIZER_CMAKE) -DQUON_SANITIZE=thread
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_BUILD_DIR) && $(TSAN_ENV) ctest --output-on-failure --no-tests=error -j $(JOBS) \
		-L '$(TSAN_LABELS)' $(CTEST_ARGS)

# 32-bit ARM with Debian's cross toolchain; every test, and the daemon the
# system tests start, runs under qemu-user.
test-armhf:
	@$(BOOTSTRAP) base systest armhf
	cmake -S . -B $(ARMHF_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-armhf.cmake
	cmake --build $(ARMHF_BUILD_DIR) -j $(JOBS)
	cd $(ARMHF_BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS) $(CTEST_ARGS)

demo: build
	@$(BOOTSTRAP) base demo
	bash tools/demo.sh

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(ARMHF_BUILD_DIR)
