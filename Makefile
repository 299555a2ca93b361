# Thin entry points; the build itself is CMake (CMakePresets.json).
.PHONY: all deps build run test test-linux installer release install deb fuzz clean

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

# Linux: the optimised programs, desktop entry and icons under PREFIX (DESTDIR is honoured), and
# the Debian package build/packages/pravel_<version>-1_amd64.deb.
PREFIX ?= /usr/local
release: deps
	@cmake --preset linux-release >/dev/null
	@cmake --build --preset linux-release --target pravel pravelctl pravel_deb_changelog pravel_man_pages -- --quiet

install: release
	@DESTDIR=$(DESTDIR) cmake --install build/linux-release --prefix $(PREFIX)

deb: release
	@cd build/linux-release && cpack -G DEB -B $(CURDIR)/build/packages >/dev/null
	@ls $(CURDIR)/build/packages/*.deb

# libFuzzer harnesses under ASan/UBSan: each replays its seeds, then runs FUZZ_SECONDS (default 60).
fuzz:
	@fuzz/run.sh

clean:
	rm -rf build
