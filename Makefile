# make run   - install what is missing, build the interface and the program, start it
# make crash - the long kill run of the metadata writers (outside the suite)
# make test  - the same set-up, then every C++ test, the interface tests and the browser tests
BUILD ?= build
CMAKE_FLAGS ?=
ARGS ?=

.PHONY: all deps ui build run test bench crash fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

ui: deps
	cd ui && npm run --silent build

# make run keeps full debug information; make test builds with line tables
# only (TVL_DEBUG_INFO), which halves the build on a small machine.
DEBUG_INFO ?= full

# The query file asks CMake for its target model, which the suite's
# link-and-include check reads.
build: ui
	@mkdir -p $(BUILD)/.cmake/api/v1/query && touch $(BUILD)/.cmake/api/v1/query/codemodel-v2
	cmake -S . -B $(BUILD) -G Ninja -DTVL_DEBUG_INFO=$(DEBUG_INFO) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)

run: build
	./$(BUILD)/src/tarnsvale_local $(ARGS)

test: DEBUG_INFO = lines
test: build
	bash scripts/run-tests.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

# A thousand SIGKILLs per metadata write path (in place, block insertion,
# copy), with kills during journal replay; prints the figures.
crash:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) --target write_crash_long write_crash_child
	./$(BUILD)/tests/exif/write_crash_long 1000

fuzz: deps
	bash fuzz/run.sh 60

clean:
	rm -rf $(BUILD) ui/dist
