# Two entry points: `make run` starts Quenvel, `make test` runs every test. Both install what is
# missing first (scripts/setup is idempotent).
BUILD ?= build
JOBS ?= $(shell nproc)
# Rebuilds after a pull or in a second checkout reuse what ccache (installed by setup) kept.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Paths are hashed relative to the checkout, and not the build folder's own, so that checkouts in
# other folders hit each other's objects.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
# The updater's build settings (a release passes the vendor's): the page names the endpoint's
# host, the core fetches from it and checks packages against the key. Without a key the build
# checks for nothing.
QUENVEL_UPDATE_ENDPOINT ?= https://updates.quenvel.app/updates/latest.json
QUENVEL_UPDATE_PUBKEY ?=
.PHONY: all setup ui core run serve test test-sanitize test-core test-ui test-e2e bench fuzz clean

all: core

setup:
	@scripts/setup

ui: setup
	@cd ui && VITE_QUENVEL_UPDATE_ENDPOINT='$(QUENVEL_UPDATE_ENDPOINT)' npm run build --silent

# The page builds beside the C++ objects (scripts/build-core); the embedding and links follow it.
core: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) \
	  -DQUENVEL_UPDATE_ENDPOINT='$(QUENVEL_UPDATE_ENDPOINT)' -DQUENVEL_UPDATE_PUBKEY='$(QUENVEL_UPDATE_PUBKEY)' >/dev/null
	@VITE_QUENVEL_UPDATE_ENDPOINT='$(QUENVEL_UPDATE_ENDPOINT)' scripts/build-core $(BUILD) $(JOBS)

run: core
	$(BUILD)/quenvel

serve: core
	$(BUILD)/quenvel --serve

# Builds everything, runs ctest, Vitest and Playwright, and ends with one summary line.
test: core
	@scripts/test-all $(BUILD)

# The C++ tests and the fuzz seeds again with the core under AddressSanitizer and UBSan.
test-sanitize: ui
	@scripts/test-sanitize $(BUILD)-asan

bench: core
	@bench/run $(BUILD)

# Every fuzz target for FUZZ_SECONDS each (default 60), in its own instrumented build folder.
fuzz: ui
	@scripts/fuzz $(BUILD)-fuzz

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz $(BUILD)-asan ui/dist
