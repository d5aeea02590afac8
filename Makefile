# Thin wrapper over CMake + Ninja; `make help` lists the targets.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps test demo bench fuzz sanitize install clean help

all: $(BUILD)/build.ninja
	cmake --build $(BUILD)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

deps:
	@scripts/install-deps.sh

test: deps all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: deps all
	scripts/demo.sh $(BUILD)

bench:
	bench/run.sh

sanitize:
	$(MAKE) BUILD=build-sanitize CMAKE_FLAGS="-DTOVRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug" test

clean:
	rm -rf $(BUILD) build-*

help:
	@echo "make          build build/tovra-ctl"
	@echo "make test     install missing packages (as root), build, run every test"
	@echo "make demo     build and show the program at work against a local server"
	@echo "make bench    release build, loopback servers, tovra-ctl against curl and jq (bench/RESULTS.md)"
	@echo "make sanitize the test suite under AddressSanitizer and UBSan"
