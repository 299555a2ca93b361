# Thin entry points; the build itself is CMake (CMakePresets.json).
.PHONY: all deps build run test test-linux fuzz clean

all: build

deps:
	@tools/deps.sh

build: deps
	@cmake --preset linux-debug >/dev/null
	@cmake --build --preset linux-debug -- --quiet

run: build
	@build/linux-debug/src/pravel

test: deps
	@tools/test-all.sh

# libFuzzer harnesses under ASan/UBSan, each for FUZZ_SECONDS (default 60).
fuzz:
	@fuzz/run.sh

clean:
	rm -rf build
