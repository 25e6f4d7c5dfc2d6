# Wraps CMake. Every target first installs the Debian packages it needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
BOOTSTRAP = bash scripts/bootstrap.sh

.PHONY: all build test demo clean

all: build

build:
	@$(BOOTSTRAP) base
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@$(BOOTSTRAP) base systest
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

demo: build
	@$(BOOTSTRAP) base demo
	bash tools/demo.sh

clean:
	rm -rf $(BUILD_DIR)
