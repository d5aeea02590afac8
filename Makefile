# Thin wrapper over CMake + Ninja; `make help` lists the targets.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps test demo bench fuzz sanitize install clean help memcheck heavy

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

FUZZ_SECONDS ?= 300
fuzz: deps
	scripts/fuzz.sh $(FUZZ_SECONDS)

# End-to-end cases under valgrind's memcheck: those that reach the transport, TLS, SOCKS tunnels
# and the error paths (about a minute on two cores); the parser alone is fuzzed under ASan
# instead.
MEMCHECK_TESTS ?= ^(Hostile|Secrets\.(Unusable|TokenEchoed|UrlPasswords|RedirectTarget|ProxyPasswords|ShortTokens)|Entry\.(AClientThatCannot|StandardOutputFailures|TokenAndUrlFailures)|SocksProxies\.(Through|HttpsThrough)Microsocks)
memcheck: deps all
	TOVRA_E2E_VALGRIND=$$(command -v valgrind) ctest --test-dir $(BUILD) --output-on-failure \
	  -j $(JOBS) -R '$(MEMCHECK_TESTS)'

# The 1 GB answer, alone: too heavy for the parallel run.
heavy: deps all
	TOVRA_E2E_HEAVY=1 ctest --test-dir $(BUILD) --output-on-failure -R '^HostileLarge\.'

clean:
	rm -rf $(BUILD) build-*

help:
	@echo "make          build build/tovra-ctl"
	@echo "make test     install missing packages (as root), build, run every test"
	@echo "make demo     build and show the program at work against a local server"
	@echo "make bench    release build, loopback servers, tovra-ctl against curl and jq (bench/RESULTS.md)"
	@echo "make sanitize the test suite under AddressSanitizer and UBSan"
	@echo "make fuzz     every libFuzzer target for FUZZ_SECONDS (300) each, with clang"
	@echo "make memcheck the end-to-end cases with tovra-ctl under valgrind"
	@echo "make heavy    the 1 GB answer, with the child's peak memory measured"
