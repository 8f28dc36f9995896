# make run   - install what is missing, build the interface and the program, start it
# make crash - the long kill run of the metadata writers (outside the suite)
# make crash-state - the long kill run of ratings, roster imports and detection runs
# make crash-backup - the long kill run of catalog backups
# make test  - the same set-up, then every C++ test, the interface tests and the browser tests
# make package - the Debian package (dist/tarnsvale-veverur_<version>_<arch>.deb)
BUILD ?= build
CMAKE_FLAGS ?=
ARGS ?=

.PHONY: all deps ui build run test bench crash crash-state crash-backup fuzz clean package contract

all: build

# make run and make package install what building and running need
# (scripts/apt-packages.txt); make test, make bench and make fuzz also what
# only the tests need (scripts/apt-packages-test.txt, the browser tests'
# packages, the test FTP servers).
DEPS_FLAGS ?=
deps:
	@bash scripts/install-deps.sh $(DEPS_FLAGS)

# make test type-checks the interface beside the tests (scripts/run-tests.sh)
# instead of before the build.
UI_BUILD ?= npm run --silent build
ui: deps
	cd ui && $(UI_BUILD)

# make run keeps full debug information; make test builds without it
# (TVL_DEBUG_INFO), which costs a fifth to a third of every compile.
DEBUG_INFO ?= full
# make test also compiles each library's sources in batches (unity build),
# which about halves the compile time of the libraries; make run keeps file-by-file
# builds, where an edit recompiles one file.
UNITY ?= OFF
# make test compiles the tests' own code and the libraries at -Og (the
# libraries compile in a sixth less time than at -O1, which took a sixth less
# than -O2; the C++ tests ran 2 % longer); make run and make bench keep -O2.
# The hot loops marked -O3 keep it in both.
TEST_CODE_OPT ?=
OPT ?= -O2
# make test builds the benchmarks and the long kill runs beside the tests on
# four or more cores instead of before them, and not at all on fewer (make
# bench and make crash build them).
EXTRAS_IN_ALL ?= ON
# The test build's programs honour the tests' overrides of the environment
# (a mount table of their own); make run and make package build the program
# as users get it, without them.
TEST_HOOKS ?= ON
# make test stops on a warning in the project's own code; make bench, make
# crash and the users' builds print it and go on (their -O2 inlining can
# raise GCC warnings that -Og does not).
WERROR ?= OFF
# make run and make package configure without the tests (TVL_TESTS), so
# that their build needs no package of the test list.
TESTS ?= ON
# What make build builds: everything, or (make run, make package) only the
# program and its desktop module.
BUILD_TARGETS ?=

# The query file asks CMake for its target model, which the suite's
# link-and-include check reads.
build: ui
	@mkdir -p $(BUILD)/.cmake/api/v1/query && touch $(BUILD)/.cmake/api/v1/query/codemodel-v2
	cmake -S . -B $(BUILD) -G Ninja -DTVL_DEBUG_INFO=$(DEBUG_INFO) -DTVL_UNITY=$(UNITY) -DTVL_TEST_CODE_OPT=$(TEST_CODE_OPT) -DTVL_OPT=$(OPT) -DTVL_EXTRAS_IN_ALL=$(EXTRAS_IN_ALL) -DTVL_TEST_HOOKS=$(TEST_HOOKS) -DTVL_TESTS=$(TESTS) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) $(if $(BUILD_TARGETS),--target $(BUILD_TARGETS))

run: TEST_HOOKS = OFF
run: TESTS = OFF
run: BUILD_TARGETS = tarnsvale_local tvl_desktop
run: build
	./$(BUILD)/src/tarnsvale_local $(ARGS)

test: DEPS_FLAGS = --test
test: UI_BUILD = npx --no-install vite build
test: DEBUG_INFO = none
test: UNITY = ON
test: TEST_CODE_OPT = -Og
test: OPT = -Og
test: EXTRAS_IN_ALL = OFF
test: TEST_HOOKS = ON
test: WERROR = ON
test: TESTS = ON
test: build
	bash scripts/run-tests.sh $(BUILD)

# The Debian package of an -O2 build of its own (build-package/), in dist/.
package: BUILD = build-package
package: DEBUG_INFO = none
package: EXTRAS_IN_ALL = OFF
package: TEST_HOOKS = OFF
package: TESTS = OFF
package: BUILD_TARGETS = tarnsvale_local tvl_desktop
package: build
	bash scripts/package-deb.sh $(BUILD) dist

bench: DEPS_FLAGS = --test
bench: build
	cmake --build $(BUILD) --target benches
	bash bench/run.sh $(BUILD)

# A thousand SIGKILLs per metadata write path (in place, block insertion,
# copy), with kills during journal replay; prints the figures.
crash:
	cmake -S . -B $(BUILD) -G Ninja -DTVL_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) --target write_crash_long write_crash_child
	./$(BUILD)/tests/exif/write_crash_long 1000

# Two hundred SIGKILLs per area: ratings (every acknowledged one survives the
# start's XMP import), roster imports (absent or whole) and detection runs
# (every photo's status matches its rows after the start), and five hundred
# per mode of a card ingest with companions (copy, move from a card, move on
# one volume; every card file has one whole copy after the dialog's re-run,
# none left on the card after a move); prints the figures.
crash-state:
	cmake -S . -B $(BUILD) -G Ninja -DTVL_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) --target state_crash_long state_crash_child detect_run_tests detect_crash_child
	./$(BUILD)/tests/app/state_crash_long 200
	cd $(BUILD) && ctest -R "^face_model_maker$$" >/dev/null
	TVL_DETECT_KILLS=200 ./$(BUILD)/tests/processing/detect_run/detect_run_tests \
	  --gtest_filter=DetectRun.RandomKillsLeaveStatusesThatMatchTheRows
	cmake --build $(BUILD) --target ingest_rerun_kill_tests ingest_kill_child
	TVL_INGEST_KILLS=500 ./$(BUILD)/tests/features/ingest/ingest_rerun_kill_tests \
	  --gtest_filter='Modes/RerunKillTrials.SigkillAtRandomMoments*'

# Five hundred SIGKILLs during backups with previews into one drive (in the
# snapshot, the headshots, the previews mirror and the manifest): every
# backup with a manifest restores byte-equal; prints the figures.
crash-backup:
	cmake -S . -B $(BUILD) -G Ninja -DTVL_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) --target backup_tests backup_crash_child
	TVL_BACKUP_KILLS=500 ./$(BUILD)/tests/features/backup/backup_tests \
	  --gtest_filter=BackupKills.EveryBackupWithAManifestRestoresByteEqual

# The interface's command map and records, from the families' commands.json.
contract:
	python3 tools/contract_gen/contract_gen.py ts src ui/src/host/contract.ts

fuzz: DEPS_FLAGS = --test
fuzz: deps
	bash fuzz/run.sh 60

clean:
	rm -rf $(BUILD) ui/dist
