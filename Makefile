# Thin entry points; the build itself is CMake (CMakePresets.json).
.PHONY: all deps build run test test-linux installer clean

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

# The Windows installer, build/installer/Pravel-<version>-setup.exe (VERSION=x.y.z for another one).
installer:
	@tools/deps.sh windows
	@cmake --preset windows-x64-product >/dev/null
	@cmake --build --preset windows-x64-product --target pravel pravelctl -- --quiet
	@tools/make-installer.sh build/windows-x64-product $(VERSION)

clean:
	rm -rf build
