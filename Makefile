# Set-up, build, play and test. The first two targets are all a new player needs.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := cmake g++ make pkg-config libncurses-dev libasound2-dev libgtest-dev \
            libbenchmark-dev tmux
PREFIX ?= /usr/local

.PHONY: run test setup build bench sanitize format install clean

run: build
	@./$(BUILD)/dunvik $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

setup:
	@./scripts/setup.sh $(PACKAGES)

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

bench: setup
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDUNVIK_BENCH=ON -DDUNVIK_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target dunvik_bench
	./build-bench/bench/dunvik_bench

sanitize: setup
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDUNVIK_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) build-bench build-asan
