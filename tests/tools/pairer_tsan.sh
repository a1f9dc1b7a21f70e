#!/usr/bin/env bash
# ThreadSanitizer run of the read-pair engine tests (a CI job of its own:
# the whole suite under TSan would not fit the time budget).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DZANDREL_TSAN=ON >/dev/null
cmake --build "$top/build-tsan" --target test_pairer -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$top/build-tsan/tests/test_pairer"
