# Thin entry points; the build itself is CMake (CMakePresets.json).
.PHONY: all deps build run test test-linux clean

all: build

deps:
	@tools/deps.sh

build: deps
	@cmake --preset linux-debug >/dev/null
	@cmake --build --preset linux-debug -- --quiet

run: build
	@build/linux-debug/src/pravel

test:
	@tools/deps.sh windows
	@tools/test-all.sh

clean:
	rm -rf build
