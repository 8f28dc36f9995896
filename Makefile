# make run   - install what is missing, build the interface and the program, start it
# make test  - the same set-up, then every C++ test, the interface tests and the browser tests
BUILD ?= build
CMAKE_FLAGS ?=
ARGS ?=

.PHONY: all deps ui build run test bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

ui: deps
	cd ui && npm run --silent build

build: ui
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)

run: build
	./$(BUILD)/src/tarnsvale_local $(ARGS)

test: build
	bash scripts/run-tests.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

fuzz: deps
	bash fuzz/run.sh 60

clean:
	rm -rf $(BUILD) ui/dist
