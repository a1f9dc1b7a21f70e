#!/usr/bin/env bash
# Index build of a real chromosome beside two peers, in one run: wall time
# and peak memory of each, and the ratios against the index builder.
#   bench/index_build.sh [path/to/zandrel]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zandrel=${1:-${ZANDREL:-$root/build/zandrel}}
# The shared data beside the checkout, or where ZANDREL_SHARED_DATA says.
data=${ZANDREL_SHARED_DATA:-$root/../shared/data}
[ -f "$data/ce2chrX.fa.gz" ] || { echo "ce2chrX.fa.gz is not in $data: set ZANDREL_SHARED_DATA" >&2; exit 1; }
[ -x "$zandrel" ] || { echo "build the harness first (cmake --build build)"; exit 1; }
for tool in bwa bowtie2-build; do command -v $tool >/dev/null || { echo "$tool missing"; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gunzip -c "$data/ce2chrX.fa.gz" >"$work/ref.fa"

# measure <label> <command...>: appends "label seconds peak_kb" to the table.
measure() {
  local label=$1; shift
  /usr/bin/time -v -o "$work/$label.time" "$@" >"$work/$label.out" 2>&1 || {
    echo "$label failed:"; tail -20 "$work/$label.out"; exit 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/$label.time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$label.time")
  echo "$label $wall $rss" >>"$work/table"
}

measure zandrel "$zandrel" buildindex -o "$work/zandrel_idx" "$work/ref.fa"
grep -q "was successfully built" "$work/zandrel.out" || { echo "the index was not built"; exit 1; }
measure bwa bwa index -p "$work/bwa_idx" "$work/ref.fa"
measure bowtie2 bowtie2-build --threads 1 "$work/ref.fa" "$work/bt2_idx"

echo "Index build of ce2chrX ($(grep -v '^>' "$work/ref.fa" | tr -d '\n' | wc -c) bases)"
awk 'NR == FNR { t[$1] = $2; m[$1] = $3; next }
     END {
       printf "%-10s %10s %14s %14s %14s\n", "tool", "wall (s)", "peak RSS (MB)", "time/zandrel", "mem/zandrel"
       split("zandrel bwa bowtie2", order, " ")
       for (i = 1; i <= 3; i++) { k = order[i]
         printf "%-10s %10.2f %14.1f %14.2f %14.2f\n", k, t[k], m[k] / 1024, t[k] / t["zandrel"], m[k] / m["zandrel"] }
       printf "speed-up over bwa index: %.2fx (target 2x)\n", t["bwa"] / t["zandrel"]
     }' "$work/table" "$work/table"
