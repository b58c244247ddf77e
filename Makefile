# Two commands for a newcomer: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
PREFIX     ?= $(HOME)/.local

.PHONY: deps build run test test-asan test-fuzz bench clean install uninstall

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/telvara

# Every test in the normal build, again under ASan+UBSan, and a short run of each fuzz target.
test: deps test-asan test-fuzz
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVARA_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELVARA_SANITIZE=ON -DTELVARA_BENCH=OFF -DTELVARA_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure -LE sound

test-fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTELVARA_FUZZ=ON -DTELVARA_CORE_ONLY=ON -DTELVARA_BENCH=OFF -DTELVARA_WERROR=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD) -j $(JOBS) --output-on-failure -L fuzz --no-tests=error

bench: build
	$(BUILD)/bench/book-bench
	$(BUILD)/bench/event-bench
	$(BUILD)/bench/print-bench
	$(BUILD)/bench/exchange-bench
	$(BUILD)/bench/find-bench
	$(BUILD)/bench/mail-memory-bench
	bench/mail-bench.sh $(BUILD)/tests/mail/telvara-pop-check bench
	bench/send-bench.sh $(BUILD)/bench/send-bench
	bench/sync-bench.sh $(BUILD)/bench/sync-bench

# The program on the desktop, through CMake's install (a package uses the same: DESTDIR=... cmake --install BUILD):
# its own folder $(PREFIX)/lib/telvara (where it keeps the user's files while the folder is theirs to write), the
# launchers in $(PREFIX)/bin, the application menu's entry (also the handler of tel:, callto: and mailto: links),
# the AppStream description and the icons. Uninstalling keeps the user's files.
install: build
	scripts/desktop-install install "$(PREFIX)" $(BUILD)/bin

uninstall:
	scripts/desktop-install uninstall "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
