# The two commands of the README. Both run the setup script first, so a fresh
# Debian machine needs nothing else.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build build-program run test sanitize sanitize-thread clean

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

# The tests again, built with sanitizers in build folders of their own; any
# report fails the test that caused it. scripts/sanitize/ holds the
# suppressions (each with its reason) and scripts/sanitize/run the options.
# $(1): the build folder, $(2): the sanitizers.
define sanitized_suite
	@cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_SANITIZE=$(2) -DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build $(1) -j $(JOBS)
	cd $(1) && ../scripts/sanitize/run \
	  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j $(JOBS) --timeout 1200
endef
ADDRESS_AND_UNDEFINED := address,undefined

sanitize: setup
	$(call sanitized_suite,build-sanitize,$(ADDRESS_AND_UNDEFINED))

sanitize-thread: setup
	$(call sanitized_suite,build-sanitize-thread,thread)

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-sanitize-thread
