#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/<subsystem>/fuzz_<name>.cpp) in
# build-fuzz, replays each seed corpus tests/<subsystem>/fuzz-corpus/<name>/
# and then fuzzes every target for a short while, several at once.  Any
# crash, leak, timeout or out-of-memory fails the run; what the fuzzer
# found is kept under build-fuzz/fuzz-artifacts/.
#
# Corpus files ending in ".pending" reproduce a fault not mended yet: they
# are left out of the replay and the seeds, and a target that has one only
# reports (does not fail on) what its fuzzing finds.  A dictionary of format
# tokens, tests/<subsystem>/fuzz-corpus/<name>.dict, is used when present.
#
# For a long campaign give FUZZ_SECONDS (e.g. 1800) and FUZZ_CAMPAIGN=1;
# every target's line then tells the inputs tried, the crashes, timeouts,
# out-of-memory stops and leaks met, and the peak memory.
#
# Environment: FUZZ_CAMPAIGN (keep fuzzing a target after a fault),
# FUZZ_SECONDS (per target; default fits the whole fuzzing in
# about 2.5 minutes), FUZZ_JOBS (targets at once), FUZZ_FILTER (a regex on
# target names), FUZZ_BUILD_DIR (default build-fuzz), FUZZ_SEED (the
# mutation seed, 1 by default so that runs repeat).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DZANDREL_FUZZ=ON || exit 1
cmake --build "$build" -j "$(nproc)" --target fuzz_targets || exit 1

mapfile -t sources < <(ls tests/*/fuzz_*.cpp 2>/dev/null | sort)
targets=()
for src in "${sources[@]}"; do
  name=$(basename "$src" .cpp)
  [[ -n "${FUZZ_FILTER:-}" && ! "$name" =~ $FUZZ_FILTER ]] && continue
  targets+=("$src")
done
if (( ${#targets[@]} == 0 )); then
  echo "fuzz: no targets"
  exit 0
fi
if [[ -n "${FUZZ_SECONDS:-}" ]]; then
  seconds=$FUZZ_SECONDS
else
  seconds=$(( 150 * jobs / ${#targets[@]} ))
  (( seconds > 20 )) && seconds=20
  (( seconds < 5 )) && seconds=5
fi

rm -rf "$build/fuzz-artifacts" "$build/fuzz-work" "$build/fuzz-logs"
mkdir -p "$build/fuzz-artifacts" "$build/fuzz-work" "$build/fuzz-logs"
common=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=0)
seed=${FUZZ_SEED:-1}
# A smaller quarantine keeps several engine-sized targets within memory.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=64"

# corpus_of <source>: the target's seed directory (may not exist).
corpus_of() {
  local src=$1 name
  name=$(basename "$src" .cpp)
  echo "$root/$(dirname "$src")/fuzz-corpus/${name#fuzz_}"
}
has_pending() {
  compgen -G "$1/*.pending" >/dev/null
}

failed=0
# Replay: every kept corpus file once, in one process per target.
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  corpus=$(corpus_of "$src")
  [[ -d "$corpus" ]] || continue
  mapfile -t seeds < <(find "$corpus" -maxdepth 1 -type f ! -name '*.pending' | sort)
  (( ${#seeds[@]} == 0 )) && continue
  log=$build/fuzz-logs/$name.replay.log
  if ! "$build/fuzz/$name" "${common[@]}" -artifact_prefix="$build/fuzz-artifacts/$name-" "${seeds[@]}" >"$log" 2>&1; then
    echo "fuzz: $name fails on its seed corpus:"
    tail -n 40 "$log"
    failed=1
  else
    echo "fuzz: $name replays ${#seeds[@]} seed(s)"
  fi
done

# kind_of <log>: what stopped a fuzzing run.
kind_of() {
  if grep -q 'ERROR: libFuzzer: timeout' "$1"; then echo timeout
  elif grep -q 'ERROR: libFuzzer: out-of-memory' "$1"; then echo oom
  elif grep -q 'ERROR: LeakSanitizer' "$1"; then echo leak
  else echo crash
  fi
}

# Fuzzing: fresh working corpus per target, seeded with the kept files.
# With FUZZ_CAMPAIGN set, a target that finds a fault is restarted on its
# grown corpus (next seed) until its time is spent, so a long campaign tells
# every fault it meets rather than only the first (up to ten).
fuzz_one() {
  local src=$1 name corpus work log status
  name=$(basename "$src" .cpp)
  corpus=$(corpus_of "$src")
  work=$build/fuzz-work/$name
  mkdir -p "$work"
  if [[ -d "$corpus" ]]; then
    find "$corpus" -maxdepth 1 -type f ! -name '*.pending' -exec cp {} "$work/" \;
  fi
  local dict=()
  [[ -f "$corpus.dict" ]] && dict=(-dict="$corpus.dict")
  local left=$seconds run=0 inputs=0 peak=0 crashes=0 timeouts=0 ooms=0 leaks=0
  local started last n rss kind
  while (( left > 0 )); do
    run=$(( run + 1 ))
    log=$build/fuzz-logs/$name.fuzz.log
    (( run > 1 )) && log=$build/fuzz-logs/$name.fuzz.$run.log
    started=$SECONDS
    "$build/fuzz/$name" "${common[@]}" "${dict[@]}" -seed=$(( seed + run - 1 )) -max_total_time="$left" \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "$work" >"$log" 2>&1
    status=$?
    left=$(( left - (SECONDS - started) ))
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    n=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
    inputs=$(( inputs + ${n:-0} ))
    rss=$(grep -oE 'rss: [0-9]+Mb' <<<"$last" | grep -oE '[0-9]+' | tail -n 1)
    (( ${rss:-0} > peak )) && peak=${rss:-0}
    (( status == 0 )) && break
    kind=$(kind_of "$log")
    case $kind in
      timeout) timeouts=$(( timeouts + 1 )) ;;
      oom) ooms=$(( ooms + 1 )) ;;
      leak) leaks=$(( leaks + 1 )) ;;
      *) crashes=$(( crashes + 1 )) ;;
    esac
    if [[ -d "$corpus" ]] && has_pending "$corpus"; then
      echo "fuzz: $name found a fault (known faults pending; not failing):"
      grep -m 3 -E 'ERROR|SUMMARY|Test unit written' "$log"
      return 0
    fi
    echo "fuzz: $name found a $kind after $(( seconds - left ))s (status $status):"
    if [[ -z "${FUZZ_CAMPAIGN:-}" ]]; then
      tail -n 60 "$log"
      return 1
    fi
    grep -m 4 -E 'ERROR|SUMMARY|Test unit written' "$log"
    # The same fault is soon found again; ten are enough to go on with.
    (( crashes + timeouts + ooms + leaks >= 10 )) && break
  done
  local faults=$(( crashes + timeouts + ooms + leaks ))
  local line="${seconds}s: $inputs inputs, $crashes crashes, $timeouts timeouts, $ooms out-of-memory, $leaks leaks, peak rss ${peak}Mb"
  if (( faults > 0 )); then
    echo "fuzz: $name FAILED $line"
    return 1
  fi
  echo "fuzz: $name ran clean $line"
}

echo "fuzz: ${#targets[@]} target(s), ${seconds}s each, $jobs at once"
running=0
for src in "${targets[@]}"; do
  fuzz_one "$src" &
  running=$(( running + 1 ))
  if (( running >= jobs )); then
    wait -n || failed=1
    running=$(( running - 1 ))
  fi
done
while (( running > 0 )); do
  wait -n || failed=1
  running=$(( running - 1 ))
done

if (( failed )); then
  echo "fuzz: FAILED (reproducers in $build/fuzz-artifacts/)"
  exit 1
fi
echo "fuzz: all targets clean"
