# The two commands of the README. Both run the setup script first, so a fresh
# Debian machine needs nothing else.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build build-program run test clean

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The program alone: a first run builds no tests or benchmarks.
build-program: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quorvel

run: build-program
	$(BUILD_DIR)/src/quorvel

# GUI tests need a display: the whole suite runs under a private Xvfb server.
test: build
	cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD_DIR)
