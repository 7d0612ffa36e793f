#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#   scripts/test.sh                        Release build in build/ (or $BUILD_DIR), every test
#   scripts/test.sh --sanitize address,undefined [all|readers]
#                                          under AddressSanitizer and UndefinedBehaviorSanitizer,
#                                          in build-asan/: every test (all, the default), or
#                                          readers: libdravik's tests, the five readers' (their
#                                          error paths, truncation sweeps, the VXT pipeline) and
#                                          the end-to-end tests
#   scripts/test.sh --sanitize thread      the VXT, common and KorvelMesh tests, and the
#                                          end-to-end ones that write VXT volumes, under
#                                          ThreadSanitizer, in build-tsan/
# The sanitizer builds use clang (installed when missing), so they are also the tree's clang
# build. QUENZA_WARNINGS_AS_ERRORS=ON in the environment makes any warning fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."

warnings=()
if [ -n "${QUENZA_WARNINGS_AS_ERRORS:-}" ]; then
    warnings=(-DQUENZA_WARNINGS_AS_ERRORS="$QUENZA_WARNINGS_AS_ERRORS")
fi

if [ "${1:-}" != "--sanitize" ]; then
    scripts/install-deps.sh
    scripts/build.sh "${warnings[@]}"
    exec ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 600
fi

scripts/install-deps.sh clang
sanitizers="${2:?--sanitize needs address,undefined or thread}"
suite="${3:-}"
# A report stops the test that made it, with a stack, and fails it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
readers=(dravik_tests quenza_km_tests quenza_csv_tests quenza_gatan_tests quenza_tarnis_tests quenza_vxt_tests
    quenza_e2e_tests)
case "$sanitizers" in
    thread)
        export BUILD_DIR="${BUILD_DIR:-build-tsan}"
        # The code that starts threads: the VXT writer and reader, and the common layer's
        # shared work with the KorvelMesh writer that makes one zlib stream on every core.
        suite="${suite:-vxt}"
        ;;
    *)
        export BUILD_DIR="${BUILD_DIR:-build-asan}"
        suite="${suite:-all}"
        ;;
esac
# Besides the suite's test programs, `more` selects tests of the end-to-end program by name.
more=()
case "$suite" in
    all) targets=(); labels=() ;;
    readers) targets=("${readers[@]}") ;;
    vxt) targets=(quenza_vxt_tests quenza_common_tests quenza_km_tests); more=(-L '^quenza_e2e_tests$' -R '^VxtEndToEndTest\.') ;;
    *) echo "test.sh: unknown suite '$suite' (all, readers, vxt)" >&2; exit 2 ;;
esac
if [ "$suite" != all ]; then
    labels=(-L "^($(IFS='|'; echo "${targets[*]}"))\$")
    targets=(--target "${targets[@]}")
    if [ ${#more[@]} -gt 0 ]; then
        targets+=(quenza_e2e_tests)
    fi
fi
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
fresh=()
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$BUILD_DIR/CMakeCache.txt"; then
    # A folder configured before the sanitizer builds moved to clang: start it again.
    fresh=(--fresh)
fi
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] || [ ${#fresh[@]} -gt 0 ]; then
    # -O1 keeps the stacks readable and the build short; assertions stay on.
    # The whole suite's build compiles the benchmarks too, so that they keep building.
    benchmarks=()
    [ "$suite" = all ] && benchmarks=(-DQUENZA_BUILD_BENCHMARKS=ON)
    CC=clang CXX=clang++ cmake "${fresh[@]}" -S . -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DCMAKE_C_FLAGS_DEBUG=-O1 -DQUENZA_SANITIZE="$sanitizers" "${warnings[@]}" \
        "${benchmarks[@]}"
elif [ ${#warnings[@]} -gt 0 ]; then
    cmake -S . -B "$BUILD_DIR" "${warnings[@]}" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900 "${labels[@]}"
if [ ${#more[@]} -gt 0 ]; then
    ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900 "${more[@]}"
fi
