# Two commands do everything:
#   make test   configure, build and run every test
#   make play   a local game in this terminal on the demo world in ./demo
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The same test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN_BUILD ?= build-asan
# The libFuzzer targets (clang++), each run FUZZ_SECONDS by `make fuzz` and
# FUZZ_SMOKE_SECONDS by `make fuzz-smoke`.
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all build test test-asan fuzz fuzz-smoke fuzz-build play bench install deb clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DNIGHTFANG_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNIGHTFANG_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

# Builds only what the demo runs: the door, streetgen and the weapon
# catalogue, not the test suite.
play: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target nightfang streetgen weapons
	scripts/demo-setup.sh $(BUILD) demo
	cd demo && ../$(BUILD)/nightfang bbs.cfg

# The benches' own programs (targets outside `all`) are built here only;
# bench/record_store compares with SQLite and needs libsqlite3-dev.
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benches
	bench/idle_and_writes.py $(BUILD)/nightfang
	bench/waits_and_bursts.py $(BUILD)/nightfang
	bench/drop_file_memory.py $(BUILD)/nightfang
	bench/stalled_screen.py $(BUILD)/nightfang
	bench/record_writes.py $(BUILD)/nightfang
	bench/shared_world.py $(BUILD)
	bench/big_world.py $(BUILD)
	bench/node_memory.py $(BUILD)
	$(BUILD)/bench/record_store $(BUILD)/record-store 2000 16 50 100
	cmake --build $(BUILD) --target league_hub && $(BUILD)/bench/league_hub
	$(BUILD)/bench/raid_steps 200

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

# A Debian package (programs, data files, manual pages under /usr) in $(BUILD).
deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
