#!/usr/bin/env bash
# Read counting over many features stacked on one region, with the options
# that measure every overlap (-f -O --nonOverlapFeature --fracOverlapFeature):
# the cost per read should grow about linearly with the features it hits.
# Usage: bench/corvani_stacked_features.sh [features] [reads]   (defaults: 2000, 2000)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
features=${1:-2000}
reads=${2:-2000}
zandrel=${ZANDREL:-$here/build/zandrel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$features" "$reads" <<'PY'
import sys
work, features, reads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(work + "/stacked.saf", "w") as f:
    f.write("GeneID\tChr\tStart\tEnd\tStrand\n")
    for i in range(features):
        f.write("g%d\tc1\t%d\t%d\t+\n" % (i, 1000 + i % 50, 3000 + i % 70))
with open(work + "/reads.sam", "w") as s:
    s.write("@SQ\tSN:c1\tLN:100000\n")
    for i in range(reads):
        s.write("r%d\t0\tc1\t%d\t30\t50M\t*\t0\t0\t%s\t%s\n" % (i, 1500 + i % 1000, "A" * 50, "I" * 50))
PY
for n in $((features / 4)) $((features / 2)) "$features"; do
  head -n $((n + 1)) "$work/stacked.saf" >"$work/f$n.saf"
  /usr/bin/time -f "%e %M" -o "$work/time" "$zandrel" corvani -F SAF -a "$work/f$n.saf" -o "$work/out$n" -f -O \
    --nonOverlapFeature 100000 --fracOverlapFeature 0.001 "$work/reads.sam" >/dev/null 2>&1
  read -r wall kb <"$work/time"
  printf 'features %6d  reads %6d  %8.2f s  %6d MB\n' "$n" "$reads" "$wall" "$((kb / 1024))"
done
