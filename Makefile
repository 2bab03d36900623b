# Two commands do everything:
#   make test   configure, build and run every test
#   make play   a local game in this terminal on the demo world in ./demo
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all build test play bench install clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

play: build
	scripts/demo-setup.sh $(BUILD) demo
	cd demo && ../$(BUILD)/nightfang bbs.cfg

bench: build
	bench/idle_and_writes.py $(BUILD)/nightfang

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD)
