#!/usr/bin/env bash
# Long-read mapping of simulated CLR reads (pbsim, seeded) on a real
# chromosome, side by side with minimap2 -ax map-pb at the same thread count
# (ZANDREL_BENCH_THREADS, default 8): reads per second,
# peak memory and the fraction placed correctly.  Both map with a prebuilt
# index and write SAM; the index builds are timed apart.
#   bench/zanlong_map.sh [path/to/zandrel]      env: DEPTH (default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zandrel=${1:-${ZANDREL:-$root/build/zandrel}}
data=${ZANDREL_SHARED_DATA:-$root/../shared/data}
[ -f "$data/ce2chrX.fa.gz" ] || { echo "ce2chrX.fa.gz is not in $data: set ZANDREL_SHARED_DATA" >&2; exit 1; }
[ -x "$zandrel" ] || { echo "build the harness first (cmake --build build)"; exit 1; }
for tool in minimap2 pbsim; do command -v $tool >/dev/null || { echo "$tool missing"; exit 1; }; done
py=/usr/bin/python3
threads=${ZANDREL_BENCH_THREADS:-8}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gunzip -c "$data/ce2chrX.fa.gz" >"$work/ref.fa"
pbsim --data-type CLR --depth "${DEPTH:-3}" --length-mean 8000 --length-sd 4000 --length-min 1000 \
  --length-max 20000 --accuracy-mean 0.88 --model_qc /usr/share/pbsim/models/model_qc_clr --seed 20261226 \
  --prefix "$work/clr" "$work/ref.fa" >"$work/pbsim.log" 2>&1
reads=$(awk 'NR % 4 == 1' "$work/clr_0001.fastq" | wc -l)

measure() {
  local label=$1; shift
  /usr/bin/time -v -o "$work/$label.time" "$@" >"$work/$label.out" 2>&1 || {
    echo "$label failed:"; tail -20 "$work/$label.out"; exit 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/$label.time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$label.time")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/$label.time")
  echo "$label $wall $rss $cpu" >>"$work/table"
}

measure zandrel_index "$zandrel" buildindex -F -B -o "$work/idx" "$work/ref.fa"
measure minimap2_index minimap2 -x map-pb -d "$work/ref.mmi" "$work/ref.fa"
measure zanlong "$zandrel" zanlong -i "$work/idx" -r "$work/clr_0001.fastq" -o "$work/zanlong.sam" --SAMoutput -T "$threads"
measure minimap2 minimap2 -ax map-pb -t "$threads" "$work/ref.mmi" "$work/clr_0001.fastq" -o "$work/minimap2.sam"

correct() {
  "$py" - "$work/clr_0001.maf" "$1" <<'PY'
import sys, pysam
truth = {}
lines = [l for l in open(sys.argv[1]) if l.startswith("s ")]
for i in range(0, len(lines), 2):
    r, q = lines[i].split(), lines[i + 1].split()
    truth[q[1]] = (r[1], int(r[2]), int(r[2]) + int(r[3]), q[4])
good = set()
for a in pysam.AlignmentFile(sys.argv[2], "r", check_sq=False):
    if a.is_unmapped or a.is_secondary or a.is_supplementary:
        continue
    t = truth.get(a.query_name)
    if t and a.reference_name == t[0] and a.reference_start < t[2] and a.reference_end > t[1] \
            and ("-" if a.is_reverse else "+") == t[3]:
        good.add(a.query_name)
print("%.4f" % (len(good) / len(truth)))
PY
}
acc_z=$(correct "$work/zanlong.sam")
acc_m=$(correct "$work/minimap2.sam")
bases=$(awk 'NR % 4 == 2 { n += length($0) } END { print n }' "$work/clr_0001.fastq")
echo "reads: $reads CLR reads, $bases bases, $threads threads, SAM output, prebuilt indexes"
awk -v reads="$reads" -v az="$acc_z" -v am="$acc_m" '
  { wall[$1] = $2; rss[$1] = $3; cpu[$1] = $4 }
  END {
    printf "%-15s %9s %9s %12s %12s %10s\n", "step", "wall(s)", "cpu(s)", "reads/s", "peak(MB)", "correct"
    printf "%-15s %9.2f %9.2f %12.1f %12.1f %10s\n", "zanlong", wall["zanlong"], cpu["zanlong"], reads / wall["zanlong"], rss["zanlong"] / 1024, az
    printf "%-15s %9.2f %9.2f %12.1f %12.1f %10s\n", "minimap2", wall["minimap2"], cpu["minimap2"], reads / wall["minimap2"], rss["minimap2"] / 1024, am
    printf "%-15s %9.2f %9.2f %12s %12.1f\n", "zandrel index", wall["zandrel_index"], cpu["zandrel_index"], "", rss["zandrel_index"] / 1024
    printf "%-15s %9.2f %9.2f %12s %12.1f\n", "minimap2 index", wall["minimap2_index"], cpu["minimap2_index"], "", rss["minimap2_index"] / 1024
    printf "throughput ratio zanlong/minimap2: %.2f (by CPU time %.2f)   peak memory ratio: %.2f   accuracy difference: %+.2f points\n",
      wall["minimap2"] / wall["zanlong"], cpu["minimap2"] / cpu["zanlong"], rss["zanlong"] / rss["minimap2"], (az - am) * 100
  }' "$work/table"
