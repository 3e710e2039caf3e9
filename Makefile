# Entry points. `make e2e` runs the suite against the reference kiv;
# `make test` runs every test of the project through CTest.
# CI sets CI=true, which selects the preset that treats warnings as errors.

PRESET ?= $(if $(CI),ci,dev)
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)
# How many tests run at once, set here alone (`ctest --preset <name>` by
# itself runs one at a time; give it -j N). The tests wait on kiv and on
# their bounds more than they compute: four run at once per core.
# Sanitized, each start of kiv or of a test binary costs tens of
# milliseconds of CPU: two per core there.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 4 )))
SANITIZED_TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))

.PHONY: all deps configure build e2e test sanitize test-libcxx test-windows e2e-windows wine-prefix clean

all: build

deps:
	@sh scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

# The quick start builds what it runs: the reference kiv and the suite.
# Extra runner options go in ARGS, e.g. make e2e ARGS="--test-threads 1 native_deliver".
# A build folder configured with a KIV_BIN of its own tests that tool, not the
# kiv built here: the first line says so, and how to go back.
e2e: configure
	@kiv_bin=$$(sed -n 's/^KIV_BIN:[A-Z]*=//p' $(BUILD_DIR)/CMakeCache.txt); \
	  if [ -n "$$kiv_bin" ]; then \
	    echo "note: $(BUILD_DIR) was configured with KIV_BIN=$$kiv_bin: make e2e tests that tool, not the kiv built here; to go back: cmake --preset $(PRESET) -UKIV_BIN"; \
	  fi
	@cmake --build --preset $(PRESET) --target kiv native_kiv
	$(BUILD_DIR)/tests/native_kiv $(ARGS)

test: build
	ctest --preset $(PRESET) -j $(TEST_JOBS)

# The sanitizer builds (ASan with UBSan, and TSan) of the suite and the tool.
sanitize: deps
	@for preset in asan tsan; do \
	  cmake --preset $$preset >/dev/null && cmake --build --preset $$preset && \
	  ctest --preset $$preset -j $(SANITIZED_TEST_JOBS) || exit 1; \
	done

# Every test on clang 14 with libc++, the compiler and standard library of
# macOS, and with the portable POSIX forms of what Linux alone has.
test-libcxx:
	@sh scripts/install-deps.sh libcxx
	@cmake --preset libcxx >/dev/null && cmake --build --preset libcxx && ctest --preset libcxx -j $(TEST_JOBS)

# The Windows build: mingw-w64 cross compiler, programs run under wine with a
# prefix of their own inside the build directory (made once; that takes a while).
# A program that crashes starts no debugger (winedbg would write its report into
# the program's own output and take seconds): it ends with the exception's code,
# as on Windows without a crash dialog.
WINE := /usr/lib/wine/wine64
WINE_ENV := WINEPREFIX=$(CURDIR)/build/windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d

# Its %TEMP% (and %TMP%), where every test makes its home, is named outside
# ASCII and outside the ANSI code page, so that a path the tool or the suite
# takes through the ANSI code page fails a test. A prefix made before gets it
# on the next run (the marker file says it has it).
WINE_TEMP := %USERPROFILE%\Temp\kiv-tmp-ü-тест-日本
wine-prefix:
	@sh scripts/install-deps.sh windows
	@if [ ! -d build/windows/wineprefix ]; then \
	  mkdir -p build/windows && $(WINE_ENV) $(WINE) wineboot -i >/dev/null 2>&1; \
	fi
	@if [ ! -f build/windows/wineprefix/.kiv-temp-set ]; then \
	  for name in TEMP TMP; do \
	    LC_ALL=C.UTF-8 $(WINE_ENV) $(WINE) reg add 'HKCU\Environment' /v $$name /t REG_EXPAND_SZ /d '$(WINE_TEMP)' /f >/dev/null || exit 1; \
	  done; \
	  $(WINE_ENV) /usr/lib/wine/wineserver -w; \
	  LC_ALL=C.UTF-8 $(WINE_ENV) $(WINE) cmd /c mkdir '$(WINE_TEMP)' >/dev/null 2>&1; \
	  $(WINE_ENV) /usr/lib/wine/wineserver -w; \
	  touch build/windows/wineprefix/.kiv-temp-set; \
	fi

# The tests of the suite's Windows layer, under wine.
test-windows: wine-prefix
	@cmake --preset windows >/dev/null && cmake --build --preset windows
	ctest --preset windows -j $(TEST_JOBS); status=$$?; $(WINE_ENV) /usr/lib/wine/wineserver -w; exit $$status

# The suite under wine against the Windows kiv. KIV_BIN is given in Windows
# form, with backslashes, as a Windows user would: the suite converts it for
# settings.json and starts the tool from it as it is. After the 29 tests, a
# short soak with any bytes in its bodies runs the soak's Windows layer (held
# pipes, kills through Jobs) for real; runner options in ARGS run the tests
# alone.
WINDOWS_KIV := Z:$(subst /,\,$(CURDIR)/build/windows/src/kiv.exe)
WINDOWS_SOAK := --soak 20 --seed 1 --bodies bytes

e2e-windows: wine-prefix
	@cmake --preset windows -DKIV_BIN='$(WINDOWS_KIV)' >/dev/null
	@cmake --build --preset windows --target kiv native_kiv
	$(WINE_ENV) $(WINE) build/windows/tests/native_kiv.exe $(ARGS); status=$$?; \
	  $(if $(strip $(ARGS)),,if [ $$status -eq 0 ]; then \
	    $(WINE_ENV) $(WINE) build/windows/tests/native_kiv.exe $(WINDOWS_SOAK); status=$$?; \
	  fi;) \
	  $(WINE_ENV) /usr/lib/wine/wineserver -w; exit $$status

clean:
	rm -rf build
