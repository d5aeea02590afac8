# Thin wrapper over CMake + Ninja; `make help` lists the targets.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
DEPS := scripts/install-deps.sh

# CMAKE_FLAGS given to this make (on its command line or in the environment) become the build
# folder's, which is configured again when they differ from those it has; without them it keeps
# its own. A new folder is configured without the tests unless the target runs them.
CMAKE_FLAGS_GIVEN := $(if $(filter undefined,$(origin CMAKE_FLAGS)),kept,given)
configure = scripts/configure.sh $(BUILD) $(1) $(CMAKE_FLAGS_GIVEN) $(CMAKE_FLAGS)
# What make, make demo, make install and make deb build: the programs and their generated files.
PROGRAMS := tovra-ctl tovra-sandbox tovra_generated tovra_sandbox_man

.PHONY: all deps test demo bench fuzz sanitize install uninstall deb clean help memcheck heavy

# Each target installs the packages it uses (as root; otherwise it prints the line to run)
# before it configures, so that a bare machine needs nothing but make to begin.
all:
	@$(DEPS) build
	@$(call configure,optional)
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

deps:
	@$(DEPS) build test

test:
	@$(DEPS) test
	@$(call configure,needed)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: all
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
	@$(call configure,needed)
	cmake --build $(BUILD) -j $(JOBS)
	TOVRA_E2E_VALGRIND=$$(command -v valgrind) ctest --test-dir $(BUILD) --output-on-failure \
	  -j $(JOBS) -R '$(MEMCHECK_TESTS)'

# The 1 GB answer, alone: too heavy for the parallel run.
heavy:
	@$(DEPS) test
	@$(call configure,needed)
	cmake --build $(BUILD) -j $(JOBS)
	TOVRA_E2E_HEAVY=1 ctest --test-dir $(BUILD) --output-on-failure -R '^HostileLarge\.'

# Programs stripped, completions where the shells of that prefix look for them; DESTDIR stages
# the tree elsewhere (for a package, or to look at it first). Each install keeps the list of
# what it put there, in INSTALL_RECORDS, for make uninstall with the same PREFIX and DESTDIR.
INSTALL_RECORDS ?= $(BUILD)
install: all
	scripts/install-tree.sh install $(BUILD) "$(INSTALL_RECORDS)" "$(PREFIX)" "$(DESTDIR)"

uninstall:
	scripts/install-tree.sh uninstall $(BUILD) "$(INSTALL_RECORDS)" "$(PREFIX)" "$(DESTDIR)"

# The Debian packages tovra-ctl and tovra-sandbox, into $(BUILD)/deb/.
deb: all
	@$(DEPS) deb
	cmake --build $(BUILD) -j $(JOBS) --target deb

clean:
	rm -rf $(BUILD) build-*

help:
	@echo "make              build build/tovra-ctl, build/tovra-sandbox, completions and manual pages"
	@echo "                  (BUILD=folder, JOBS=N jobs: default all cores, CMAKE_FLAGS=-D... options)"
	@echo "make deps         install the packages of the build and of the tests (as root)"
	@echo "make test         install missing packages (as root), build everything, run every test"
	@echo "make demo         build the programs and show them at work against a local server"
	@echo "make install      install under PREFIX (/usr/local), staged under DESTDIR when given"
	@echo "make uninstall    remove what make install put under the same PREFIX and DESTDIR"
	@echo "make deb          the Debian packages tovra-ctl and tovra-sandbox, into BUILD/deb/"
	@echo "make bench        release build, loopback servers, tovra-ctl against curl and jq (bench/RESULTS.md)"
	@echo "make sanitize     the test suite under AddressSanitizer and UBSan"
	@echo "make fuzz         every libFuzzer target for FUZZ_SECONDS (300) each, with clang"
	@echo "make memcheck     the end-to-end cases with tovra-ctl under valgrind"
	@echo "make heavy        the 1 GB answer, with the child's peak memory measured"
	@echo "make clean        remove BUILD and the other build-* folders"
