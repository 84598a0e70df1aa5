# make run   installs what is missing, builds, starts the program
# make test  installs what is missing, builds, runs every test (native, sanitizers, interface, end to end)

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: run test build build-asan bootstrap format bench clean

bootstrap:
	@bash scripts/bootstrap.sh

build: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	QUORVINELDA_SOURCE_DIR=$(CURDIR) ./$(BUILD)/quorvinelda

test: build build-asan
	bash scripts/run_tests.sh $(BUILD) $(ASAN_BUILD)

bench: build
	bash scripts/run_bench.sh $(BUILD)

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
