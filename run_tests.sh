#!/usr/bin/env bash
# Installs what is missing, builds the library and runs every test: once
# plainly, once under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh scripts/packages-build.txt scripts/packages-test.txt
jobs=$(nproc)
run_build() {
  local dir=$1; shift
  echo "== Configuring $dir $*"
  cmake -S . -B "$dir" -G Ninja "$@"
  echo "== Building $dir"
  cmake --build "$dir" -j "$jobs"
  echo "== Testing $dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" ${CTEST_ARGS:-})
}
run_build build
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_build build-asan -DZANDREL_SANITIZE=ON
# ThreadSanitizer over the threaded unit tests: one line of
# scripts/tsan-tests.txt per test binary and its gtest filter.
echo "== Configuring build-tsan -DZANDREL_TSAN=ON"
cmake -S . -B build-tsan -G Ninja -DZANDREL_TSAN=ON
grep -v '^#' scripts/tsan-tests.txt | while read -r binary filter; do
  [ -n "$binary" ] || continue
  cmake --build build-tsan -j "$jobs" --target "$binary" </dev/null
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build-tsan/tests/$binary" --gtest_filter="$filter" </dev/null
done
# Fuzzing: seed-corpus replay, then a short run of every libFuzzer target.
echo "== Fuzz targets: seed replay and a short run of each"
scripts/run-fuzz.sh
