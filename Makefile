# make run   installs what is missing, builds, starts the program
# make test  installs what is missing, builds, runs every test (native, sanitizers, interface, end to end)
# make fuzz  builds the fuzz targets with clang and fuzzes each for FUZZ_TIME seconds
#            (FUZZ_TARGETS="a b" for some only)

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# Compiler cache keys relative to the tree, so that every checkout shares one cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 180
FUZZ_TARGETS ?=

.PHONY: run test build build-asan build-fuzz fuzz bootstrap format bench clean

bootstrap:
	@bash scripts/bootstrap.sh

build: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-fuzz: bootstrap
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target qv_fuzz

fuzz: build-fuzz
	bash scripts/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_TIME) $(FUZZ_TARGETS)

run: build
	QUORVINELDA_SOURCE_DIR=$(CURDIR) ./$(BUILD)/quorvinelda

test: build build-asan
	bash scripts/run_tests.sh $(BUILD) $(ASAN_BUILD)

bench: build
	bash scripts/run_bench.sh $(BUILD)

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
