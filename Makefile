# The two entry points of the README: `make run` and `make test`.
# Both start by installing what the build needs (scripts/setup.sh is idempotent).

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
BUILD := build
# Line tables are all a failing test's stack trace needs; full debug
# information would take several times the disk (make LINE_TABLES=-g for gdb).
LINE_TABLES ?= -g1

.PHONY: setup run rehearsal ride test release asan tsan tsan-test fuzz fuzz-run bench clean

setup:
	bash scripts/setup.sh

$(BUILD)/release/build.ninja:
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUILLMOST_WERROR=ON -DQUILLMOST_BENCH=ON \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(LINE_TABLES) -O2 -DNDEBUG" \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(LINE_TABLES) -O2 -DNDEBUG"

release: setup $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS)

asan: setup
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQUILLMOST_WERROR=ON -DQUILLMOST_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(LINE_TABLES)" -DCMAKE_C_FLAGS_DEBUG="$(LINE_TABLES)"
	cmake --build $(BUILD)/asan -j $(JOBS)

# ThreadSanitizer over the modules that run threads of their own, and only
# their tests: a data race stops the test that met it (halt_on_error), so it
# fails the run. The check of the interface's types runs no thread and needs a
# program this build does not make: it runs in the other builds. GLib's own
# threads are the one thing suppressed (scripts/tsan.supp), as its locks are
# invisible to the sanitizer.
TSAN_MODULES := common platform hardware transport store ride social updater app $(notdir $(wildcard src/devices))
TSAN_FLAGS := $(LINE_TABLES) -O1 -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan
tsan: setup
	cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOST_UI=OFF \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(TSAN_FLAGS)" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(TSAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
	cmake --build $(BUILD)/tsan -j $(JOBS) --target $(addsuffix _test,$(TSAN_MODULES))

tsan-test: tsan
	TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan.supp" \
	  ctest --test-dir $(BUILD)/tsan --output-on-failure --no-tests=error -j $(JOBS) \
	  -L '^($(subst $(eval) ,|,$(strip $(TSAN_MODULES))))$$' -E '^app\.ApiTypesFresh$$'

fuzz: setup
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(BUILD)/fuzz -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOST_FUZZ=ON -DQUILLMOST_TESTS=OFF -DQUILLMOST_UI=OFF \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(LINE_TABLES) -O2 -DNDEBUG" \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(LINE_TABLES) -O2 -DNDEBUG"
	cmake --build $(BUILD)/fuzz -j $(JOBS)

# Runs every fuzz target for FUZZ_SECONDS each (make fuzz-run FUZZ_SECONDS=300
# for the long runs).
fuzz-run: fuzz
	bash scripts/fuzz-run.sh $(BUILD)/fuzz $(FUZZ_SECONDS)

bench: release
	bash scripts/bench-run.sh $(BUILD)/release

# Every test: the optimised build, the sanitizer builds (address and
# undefined behaviour over everything, threads over the threaded modules), and
# a bounded fuzz run.
test: release asan
	ctest --test-dir $(BUILD)/release --output-on-failure --no-tests=error -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(BUILD)/asan --output-on-failure --no-tests=error -j $(JOBS)
	$(MAKE) tsan-test
	$(MAKE) fuzz-run

# The program in its window; builds only the program (not the tests and
# benchmarks).
run: setup $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS) --target quillmost quillmost-issuer quillmost-directory quillmost-session-server quillmost-update-host
	bash scripts/run.sh $(BUILD)/release

# The rehearsal of a ride on virtual devices and the stand-in session server.
rehearsal: setup $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS) --target quillmost-rehearsal quillmost-session-server
	bash scripts/rehearsal.sh $(BUILD)/release

# One short real ride through the ride engine (local session server,
# simulated trainer, a built-in workout), recorded into rides.sqlite in a
# temporary data folder; prints the ride's summary. RIDE_SECONDS sets its length.
RIDE_SECONDS ?= 20
ride: setup $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS) --target quillmost-ride
	$(BUILD)/release/tools/ride-demo/quillmost-ride --seconds $(RIDE_SECONDS)

clean:
	rm -rf $(BUILD)
