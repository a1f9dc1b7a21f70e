#!/usr/bin/env bash
# BAM input whose header text lists no references (none at all, or only @HD
# and @CO lines): the SAM assignment details get @SQ lines from the binary
# reference list, so samtools reads them, and their records equal those of
# the BAM details.  A text that has @SQ lines is passed on unchanged.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$PYTHON_DEBIAN" "$SRC_DIR/tests/tools/make_headerless_bam.py" "$SRC_DIR/tests/summarise/dna_reads.bam" .
cp "$SRC_DIR/tests/summarise/dna_reads.bam" withsq.bam
fail() { echo "$1"; exit 1; }
expected_sq=$(printf '@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:100000')
for input in notext nosq withsq; do
  for threads in 1 4; do
    for format in SAM BAM; do
      mkdir -p $format
      "$ZANDREL" corvani -T $threads -a "$SRC_DIR/examples/genes.gtf" -R $format --Rpath $format -o counts.txt \
        $input.bam >run.log 2>&1 || { tail -20 run.log; fail "$input: counting with $format details failed"; }
    done
    sam=SAM/$input.bam.corvani.sam
    samtools view $sam >sam.records 2>samtools.err || { cat samtools.err; fail "$input: samtools cannot read $sam"; }
    [ ! -s samtools.err ] || { cat samtools.err; fail "$input: samtools complains about $sam"; }
    samtools view BAM/$input.bam.corvani.bam >bam.records
    [ "$(wc -l <sam.records)" -eq 3000 ] || fail "$input: $(wc -l <sam.records) records in the SAM details"
    cmp -s <(sort sam.records) <(sort bam.records) || fail "$input -T $threads: SAM and BAM details differ"
    [ "$(grep '^@SQ' $sam)" = "$expected_sq" ] || { grep '^@' $sam; fail "$input: wrong @SQ lines"; }
  done
done
# The texts kept as they are: the @HD and @CO lines come first, once.
[ "$(grep -c '^@' SAM/nosq.bam.corvani.sam)" -eq 4 ] || fail "nosq: header lines lost or repeated"
head -2 SAM/nosq.bam.corvani.sam | cmp -s - <(printf '@HD\tVN:1.6\tSO:unsorted\n@CO\tno references here\n') ||
  fail "nosq: the text was not kept"
[ "$(grep -c '^@' SAM/withsq.bam.corvani.sam)" -eq "$(samtools view -H --no-PG withsq.bam | wc -l)" ] ||
  fail "withsq: header lines added or lost"
echo ok
