#!/usr/bin/env bash
# Junction and breakpoint reports of the junction aligner on generated
# references (no shared data needed): spliced pairs from genes on both
# strands give a junction BED whose introns equal the planted ones (the
# checker first proven on hisat2's N operations), well formed for bedtools,
# named ANNO with the genes given by -a, the same at 1 and 4 threads; fusion
# transcripts, forward and with the partner reverse-complemented, give
# breakends naming each other at the planted joins, and records whose every
# part, the chimeric sections included, lies where it says; each report on
# a full disk fails the run with status 1; bgzip + tabix index each report;
# structural-variant detection runs on both aligners, prints its table
# lines and reports the same breakends.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "skipped: $*"; exit 0; }
Z="$ZANDREL"
tools="$SRC_DIR/tests/tools"
check() { python3 "$tools/events_check.py" "$@"; }
grep -qw junction <<<"$("$Z" 2>&1 || true)" || skip "zandrel junction not in this build"
run() { timeout 300 "$Z" junction -i idx -r r1.fq -R r2.fq "$@"; }
indexes() {  # report tabix-preset: the report is in order for an index
  local out
  out=$(bgzip -c "$1" >"$1.gz" && tabix -f -p "$2" "$1.gz" 2>&1) || fail "tabix $1: $out"
  [ -z "$out" ] || fail "tabix warns on $1: $out"
}
full_disk() {  # report-suffix options...: the run fails with status 1
  local report=$1; shift
  [ -c ../full-device ] || return 0
  ln -s ../full-device full.bam.$report
  local status=0
  run "$@" -o full.bam >full.log 2>&1 || status=$?
  [ $status -eq 1 ] || fail "$report on a full disk: status $status: $(tail -3 full.log)"
  grep -qi "disk is full" full.log || fail "$report on a full disk: no message: $(tail -3 full.log)"
  [ -L full.bam.$report ] || fail "$report: the link named as output was removed"
  rm -f full.bam*
}

. "$SRC_DIR/tests/testkit/full_device.sh"
make_full_device full-device || true

# --- spliced reads ---------------------------------------------------------
length=600000; [ "${ZANDREL_SANITIZED:-0}" = 1 ] && length=150000
mkdir splice && cd splice
python3 "$tools/events_fixture.py" splice . --seed 5 --length $length
hisat2-build -q ref.fa hs >/dev/null 2>&1
hisat2 -p 4 --no-unal -x hs -1 r1.fq -2 r2.fq -S hs.sam 2>/dev/null
check sam-introns hs.sam --min-reads 2 >hs.bed
check bed hs.bed truth.bed --plain --recall 0.95 --precision 0.95 || fail "the checker rejects hisat2's introns"

"$Z" buildindex -o idx ref.fa >/dev/null 2>&1 || fail "index build"
for t in 1 4; do
  run -T $t -o out$t.bam >log$t.txt 2>&1 || fail "junction -T $t: $(tail -3 log$t.txt)"
done
[ -f out1.bam.junction.bed ] || skip "no junction BED in this build"
check bed out1.bam.junction.bed truth.bed --recall 0.95 --precision 0.95 || fail "junction BED"
cmp out1.bam.junction.bed out4.bam.junction.bed || fail "junction BEDs differ between 1 and 4 threads"
cmp out1.bam.indel.vcf out4.bam.indel.vcf || fail "indel reports differ between 1 and 4 threads"
indexes out1.bam.junction.bed bed
tail -n +2 out1.bam.junction.bed >rows.bed
bedtools bed12tobed6 -i rows.bed >blocks.bed 2>bt.log || fail "bedtools: $(cat bt.log)"
[ -z "$(cat bt.log)" ] || fail "bedtools warns: $(cat bt.log)"
[ "$(wc -l <blocks.bed)" -eq $((2 * $(wc -l <rows.bed))) ] || fail "bedtools sees other blocks"
# The junctions the BED reports are those the spliced alignments carry.
samtools view -h out1.bam >out1.sam
check sam-introns out1.sam --min-reads 1 >own.bed
check bed own.bed truth.bed --plain --recall 0.95 --precision 0.9 || fail "spliced alignments"

run -T 4 -a genes.gtf -F GTF -o anno.bam >loga.txt 2>&1 || fail "junction -a: $(tail -3 loga.txt)"
check bed anno.bam.junction.bed truth.bed --annotated --recall 0.95 --precision 0.95 || fail "annotated junction BED"
full_disk junction.bed -T 2
cd ..

# --- fusions ---------------------------------------------------------------
mkdir fusion && cd fusion
python3 "$tools/events_fixture.py" fusion . --seed 6 --count 12
"$Z" buildindex -o idx ref.fa >/dev/null 2>&1 || fail "fusion: index build"
run -T 4 --allJunctions -o out.bam >log.txt 2>&1 || fail "junction --allJunctions: $(tail -3 log.txt)"
[ -f out.bam.breakpoints.vcf ] || skip "no breakpoint VCF in this build"
warn=$(bcftools view out.bam.breakpoints.vcf 2>&1 >/dev/null) || fail "bcftools view: $warn"
[ -z "$warn" ] || fail "bcftools warns: $warn"
indexes out.bam.breakpoints.vcf vcf
grep -w forward truth.tsv >truth.forward.tsv
check breakpoints out.bam.breakpoints.vcf ref.fa --truth truth.forward.tsv --recall 0.9 || fail "forward fusions"
grep -w inverted truth.tsv >truth.inverted.tsv
check breakpoints out.bam.breakpoints.vcf ref.fa --truth truth.inverted.tsv --recall 0.9 ||
  fail "fusions to a reverse-complemented partner"
# Records of reads across the joins, of both aligners: the record and each
# chimeric section match the reference base by base on their own strand
# (NM as samtools calmd finds it); the checker is first proven on the SA
# entries of bwa mem.
samtools faidx ref.fa
bwa index ref.fa >/dev/null 2>&1
bwa mem -t 4 ref.fa r1.fq r2.fq 2>/dev/null | samtools calmd - ref.fa >bwa.sam 2>/dev/null
check records bwa.sam ref.fa --truth truth.tsv --sa --nm >/dev/null || fail "the checker rejects bwa mem's records"
samtools calmd out.bam ref.fa >out.sam 2>/dev/null
check records out.sam ref.fa --truth truth.tsv --nm --all-mapped || fail "junction records across the joins"
"$Z" align -t 0 -i idx -r r1.fq -R r2.fq --sv -T 4 -o sv.bam >logsv.txt 2>&1 || fail "align --sv: $(tail -3 logsv.txt)"
samtools calmd sv.bam ref.fa >sv.sam 2>/dev/null
check records sv.sam ref.fa --truth truth.tsv --nm --all-mapped || fail "align records across the joins"
# Single reads: one split near its middle is explained from either part,
# across an inverted join once on each strand, and is still one alignment.
"$Z" junction -i idx -r r1.fq --allJunctions -T 4 -o se.bam >logse.txt 2>&1 || fail "single reads: $(tail -3 logse.txt)"
samtools calmd se.bam ref.fa >se.sam 2>/dev/null
check records se.sam ref.fa --truth truth.tsv --nm --all-mapped || fail "records of single reads across the joins"
full_disk breakpoints.vcf -T 2 --allJunctions
# The per-read table of a structural-variant run is sized for the input,
# not for tens of millions of pairs that this machine may not hold.
for tool in "junction --allJunctions" "align -t 1 --sv"; do
  status=0
  timeout 300 "$Z" $tool -i idx -r r1.fq -R r2.fq -T 4 --SVdetection -o sv.bam >sv.log 2>&1 || status=$?
  [ $status -eq 0 ] || fail "$tool --SVdetection: status $status: $(tail -3 sv.log)"
  grep -q '^Funky Tables: A:0, BC:0, DE:0$' sv.log || fail "$tool --SVdetection: no Funky Tables line"
  grep -Eq '^Breakpoint Tables: P:[0-9]+, QR:[1-9][0-9]*, YZ:[0-9]+$' sv.log ||
    fail "$tool --SVdetection: no Breakpoint Tables line: $(grep -i breakpoint sv.log)"
  [ "$tool" != "junction --allJunctions" ] || cmp sv.bam.breakpoints.vcf out.bam.breakpoints.vcf ||
    fail "$tool --SVdetection reports other breakends"
done
echo PASS
