#!/usr/bin/env bash
# Reading BAM: the library's SamBam_FILE against samtools on the same file.
#   bench/bam_read.sh [RECORDS]      (default 3,000,000 read records)
# Needs a build in $BUILD_DIR (default build/ of this checkout); with
# BASELINE_BUILD set (e.g. a build of main), that build's driver reads the
# same BAM too, for a before/after on one input.  Both sides one thread.
# Reads are cut from the real reference ce2chrX so the BAM compresses like
# real data.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
driver=$build/bench/bam_read_bench
records=${1:-3000000}
# The shared data beside the checkout, or where ZANDREL_SHARED_DATA says.
data=${ZANDREL_SHARED_DATA:-$top/../shared/data}
[ -f "$data/ce2chrX.fa.gz" ] || { echo "ce2chrX.fa.gz is not in $data: set ZANDREL_SHARED_DATA" >&2; exit 1; }
[ -x "$driver" ] || { echo "build first: $driver missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bam-read-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$data/ce2chrX.fa.gz" "$records" > "$work/reads.sam" <<'PY'
import gzip, random, sys
ref = ''.join(l.strip() for l in gzip.open(sys.argv[1], 'rt') if not l.startswith('>')).upper()
n = int(sys.argv[2])
rng = random.Random(7)
out = sys.stdout
out.write('@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chrX\tLN:%d\n' % len(ref))
quals = [''.join(chr(33 + rng.randint(20, 40)) for _ in range(100)) for _ in range(1000)]
comp = str.maketrans('ACGTN', 'TGCAN')
lines = []
for i in range(n // 2):
    p = rng.randint(0, len(ref) - 400)
    q = p + rng.randint(150, 300)
    s1, s2 = ref[p:p + 100], ref[q:q + 100]
    tlen = q + 100 - p
    nm, nm2 = rng.randint(0, 3), rng.randint(0, 3)
    lines.append('p%08d\t99\tchrX\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tNM:i:%d\tAS:i:%d\tXS:i:0\tRG:Z:lane1\n'
                 % (i, p + 1, q + 1, tlen, s1, quals[i % 1000], nm, 100 - nm))
    lines.append('p%08d\t147\tchrX\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tNM:i:%d\tAS:i:%d\tXS:i:0\tRG:Z:lane1\n'
                 % (i, q + 1, p + 1, -tlen, s2, quals[(i * 7) % 1000], nm2, 100 - nm2))
    if len(lines) >= 100000:
        out.write(''.join(lines)); lines = []
out.write(''.join(lines))
PY
samtools view -b -@ "${ZANDREL_BENCH_THREADS:-8}" --no-PG -o "$work/reads.bam" "$work/reads.sam"
rm -f "$work/reads.sam"
echo "BAM: $(stat -c %s "$work/reads.bam") bytes, $records records"

seconds() {  # best wall seconds of three runs of a command, output discarded
  local best="" start end t
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

count_lib=$(seconds "$driver" "$work/reads.bam" count)
count_sam=$(seconds samtools view -c -@ 1 "$work/reads.bam")
view_lib=$(seconds "$driver" "$work/reads.bam" write)
view_sam=$(seconds samtools view "$work/reads.bam")
lines_lib=$("$driver" "$work/reads.bam" count 2>&1 >/dev/null)

printf '%-44s %8.2f s\n' "SamBam_FILE, every record to a SAM line" "$count_lib"
printf '%-44s %8.2f s   ratio %.2f\n' "samtools view -c" "$count_sam" "$(echo "$count_lib / $count_sam" | bc -l)"
if [ -n "${BASELINE_BUILD:-}" ]; then
  base_lib=$(seconds "$BASELINE_BUILD/bench/bam_read_bench" "$work/reads.bam" count)
  printf '%-44s %8.2f s   ratio %.2f\n' "baseline SamBam_FILE (BASELINE_BUILD)" "$base_lib" "$(echo "$base_lib / $count_sam" | bc -l)"
fi
printf '%-44s %8.2f s\n' "SamBam_FILE, lines written to /dev/null" "$view_lib"
printf '%-44s %8.2f s   ratio %.2f\n' "samtools view > /dev/null" "$view_sam" "$(echo "$view_lib / $view_sam" | bc -l)"
echo "driver: $lines_lib"
