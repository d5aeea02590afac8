# Thin wrapper over CMake + Ninja; `make help` lists the targets.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
DEPS := scripts/install-deps.sh

.PHONY: all deps test demo bench fuzz sanitize install deb clean help memcheck heavy

all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

# The packages of the build and of the test suite; each target below installs only what it uses,
# before it builds (so that `make -j` cannot configure ahead of the packages).
deps:
	@$(DEPS) build test

test:
	@$(DEPS) test
	@$(MAKE) --no-print-directory all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo:
	@$(DEPS) build
	@$(MAKE) --no-print-directory all
	scripts/demo.sh $(BUILD)

bench:
	bench/run.sh

sanitize:
	$(MAKE) BUILD=build-sanitize CMAKE_FLAGS="-DTOVRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug" test

FUZZ_SECONDS ?= 300
fuzz:
	@$(DEPS) fuzz
	scripts/fuzz.sh $(FUZZ_SECONDS)

# End-to-end cases under valgrind's memcheck: those that reach the transport, TLS, SOCKS tunnels
# and the error paths (about a minute on two cores); the parser alone is fuzzed under ASan
# instead.
MEMCHECK_TESTS ?= ^(Hostile|Secrets\.(Unusable|CredentialsEchoed|UrlPasswords|RedirectTarget|ProxyPasswords|ShortTokens)|Entry\.(AClientThatCannot|StandardOutputFailures|TokenAndUrlFailures)|SocksProxiesThroughMicrosocks\.)
memcheck:
	@$(DEPS) memcheck
	@$(MAKE) --no-print-directory all
	TOVRA_E2E_VALGRIND=$$(command -v valgrind) ctest --test-dir $(BUILD) --output-on-failure \
	  -j $(JOBS) -R '$(MEMCHECK_TESTS)'

# The 1 GB answer, alone: too heavy for the parallel run.
heavy:
	@$(DEPS) test
	@$(MAKE) --no-print-directory all
	TOVRA_E2E_HEAVY=1 ctest --test-dir $(BUILD) --output-on-failure -R '^HostileLarge\.'

# Programs stripped, completions where the shells of that prefix look for them; DESTDIR stages
# the tree elsewhere (for a package, or to look at it first).
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# The Debian packages tovra-ctl and tovra-sandbox, into $(BUILD)/deb/.
deb: all
	cmake --build $(BUILD) -j $(JOBS) --target deb

clean:
	rm -rf $(BUILD) build-*

help:
	@echo "make              build build/tovra-ctl and build/tovra-sandbox (JOBS=N jobs, default: all cores)"
	@echo "make test         install missing packages (as root), build, run every test"
	@echo "make demo         build and show the program at work against a local server"
	@echo "make install      install under PREFIX (/usr/local), staged under DESTDIR when given"
	@echo "make deb          the Debian packages tovra-ctl and tovra-sandbox, into BUILD/deb/"
	@echo "make bench        release build, loopback servers, tovra-ctl against curl and jq (bench/RESULTS.md)"
	@echo "make sanitize     the test suite under AddressSanitizer and UBSan"
	@echo "make fuzz         every libFuzzer target for FUZZ_SECONDS (300) each, with clang"
	@echo "make memcheck     the end-to-end cases with tovra-ctl under valgrind"
	@echo "make heavy        the 1 GB answer, with the child's peak memory measured"
