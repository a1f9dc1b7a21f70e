#!/usr/bin/env bash
# The README's demo command in a real R process: run_demo.sh itself when the
# build under test is the one it uses (as in CI after the plain build: it
# finds every package present and the library built), else the demo script
# on the library under test.  The RNA-seq road must run without a warning:
# pairs counted as fragments, most of them assigned, the annotated introns
# found as junctions, each gene's count near the fragments simulated from
# it (the truth is in the read names), and the outputs left where the last
# line says.  The bundled files are what the seeded simulator makes.
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
fail() { echo "FAIL: $1"; [ -z "${2:-}" ] || tail -30 <<<"$2"; exit 1; }
py="${PYTHON_DEBIAN:-/usr/bin/python3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$(realpath -m "$BUILD_DIR")" = "$(realpath -m "$SRC_DIR/build")" ]; then
  out_dir="$SRC_DIR/demo-output"
  out=$("$SRC_DIR/run_demo.sh" 2>&1) || fail "run_demo.sh failed:" "$out"
else
  out_dir="$work/demo-output"
  out=$(Rscript --vanilla "$SRC_DIR/examples/run_demo.R" "$RZANDREL_SO" "$out_dir" 2>&1) || fail "the demo failed:" "$out"
fi
! grep -qi "warning" <<<"$out" || fail "the demo warns: $(grep -i warning <<<"$out")"
[ -s "$out_dir/genome.00.b.tab" ] || fail "no index was built in $out_dir" "$out"
grep -Eq "^\|\| +Annotation : genes\.gtf +\|\|$" <<<"$out" || fail "the settings screen does not name the annotation" "$out"
grep -Eq "^\|\| +Paired-end : yes +\|\|$" <<<"$out" || fail "the pairs are not counted as fragments" "$out"
grep -Eq "^\|\| +Phred offset : 33 +\|\|$" <<<"$out" || fail "the qualities are not read as Phred+33" "$out"
grep -Eq "Phred scores observed in the data is \[[0-9],4[01]\]" <<<"$out" || fail "the qualities lack a realistic spread" "$out"
grep -Eq "^Read pairs mapped: +[0-9]+ of 4000 " <<<"$out" || fail "no mapped fraction" "$out"
assigned=$(sed -n 's/^Fragments assigned: *\([0-9]*\) of 4000 .*/\1/p' <<<"$out")
[ -n "$assigned" ] && [ "$assigned" -ge 2800 ] || fail "fewer than 70% of the fragments assigned: ${assigned:-none}" "$out"
introns=$(sed -n 's/^Annotated introns: *\([0-9]*\) of 48 .*/\1/p' <<<"$out")
[ -n "$introns" ] && [ "$introns" -ge 40 ] || fail "the junctions miss the annotated introns: ${introns:-none} of 48" "$out"
grep -q "^chr[12]	[0-9]*	[0-9]*	JUNC[0-9]*	" <<<"$out" || fail "no junction BED rows shown" "$out"
grep -Eq "^ G_chr2_007 +[0-9]+ +[0-9]+$" <<<"$out" || fail "no count table shown" "$out"
[ "$(tail -1 <<<"$out")" = "The outputs (BAM, junction BED, count table and summaries) are in $(realpath "$out_dir")/" ] ||
  fail "the last line does not say where the outputs are" "$out"

samtools quickcheck "$out_dir/aligned.bam" || fail "samtools rejects the BAM"
[ "$(samtools view -c "$out_dir/aligned.bam")" = 8000 ] || fail "the BAM does not hold both ends of 4000 pairs"
"$py" - "$SRC_DIR/examples/rnaseq_1.fq.gz" "$out_dir/counts.txt" <<'PY' || fail "counts far from the simulated fragments"
import collections, gzip, sys
truth = collections.Counter()
with gzip.open(sys.argv[1], "rt") as f:
    for i, line in enumerate(f):
        if i % 4 == 0 and "_G_" in line:
            truth["G_" + line.split("_G_")[1].split(".")[0]] += 1
bad = []
for line in open(sys.argv[2]):
    if line.startswith(("#", "Geneid")):
        continue
    f = line.rstrip("\n").split("\t")
    want, got = truth.get(f[0], 0), int(f[6])
    # Overlapping genes lose fragments to ambiguity, intron fragments add a few.
    if abs(got - want) > max(25, 0.35 * want):
        bad.append("%s: %d counted, %d simulated" % (f[0], got, want))
print("\n".join(bad))
sys.exit(1 if bad else 0)
PY

# The bundled reads and genome are what the simulator writes (compared
# uncompressed: another zlib may pack the same text differently).
mkdir "$work/sim"
cp "$SRC_DIR/examples/genes.gtf" "$SRC_DIR/examples/genome.fa.gz" "$work/sim/"
"$py" "$SRC_DIR/examples/simulate_rnaseq.py" "$work/sim"
for f in genome.fa.gz rnaseq_1.fq.gz rnaseq_2.fq.gz; do
  cmp -s <(gzip -dc "$SRC_DIR/examples/$f") <(gzip -dc "$work/sim/$f") ||
    fail "examples/$f is not what simulate_rnaseq.py writes"
done
echo "demo ok"
