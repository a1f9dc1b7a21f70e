#!/usr/bin/env bash
# Indel reports of the DNA aligner on a generated reference (no shared data
# needed): planted 1-16 base indels scored after normalisation against the
# truth, with the checker first proven on bwa mem + bcftools call of the same
# reads; every row's DP, SR and QUAL; the same report at 1 and 4 threads;
# planted 20-80 base indels with -I 100 and their reassembly FASTA; each
# report on a full disk failing the run with status 1.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "skipped: $*"; exit 0; }
Z="$ZANDREL"
tools="$SRC_DIR/tests/tools"
grep -qw align <<<"$("$Z" 2>&1 || true)" || skip "zandrel align not in this build"

norm() { bcftools norm -f ref.fa "$1" -Oz -o "$2" 2>norm.log || fail "norm $1: $(cat norm.log)"; tabix -f -p vcf "$2"; }
score() {  # calls.vcf truth.vcf.gz dir min-recall min-precision [bcftools filter]
  norm "$1" "$3.vcf.gz"
  if [ -n "${6:-}" ]; then
    bcftools isec -p "$3" -i "$6" -i- "$3.vcf.gz" "$2"
  else
    bcftools isec -p "$3" "$3.vcf.gz" "$2"
  fi
  python3 "$tools/events_check.py" isec "$3" --recall "$4" --precision "$5"
}
run() { timeout 300 "$Z" align -i idx -r r1.fq -R r2.fq -t 1 "$@"; }

# --- short indels ---------------------------------------------------------
count=150; [ "${ZANDREL_SANITIZED:-0}" = 1 ] && count=40
python3 "$tools/events_fixture.py" indels . --seed 3 --count $count --length $((count * 2700))
samtools faidx ref.fa
norm truth.vcf truth.vcf.gz

bwa index ref.fa 2>/dev/null
bwa mem -t 4 ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -o bwa.bam - 2>/dev/null
samtools index bwa.bam
bcftools mpileup -f ref.fa bwa.bam 2>/dev/null | bcftools call -mv -V snps -o bwa.vcf 2>/dev/null
score bwa.vcf truth.vcf.gz isec_bwa 0.95 0.95 || fail "the checker rejects bwa mem + bcftools call"

"$Z" buildindex -o idx ref.fa >/dev/null 2>&1 || fail "index build"
for t in 1 4; do
  run -I 16 -T $t -o out$t.bam >log$t.txt 2>&1 || fail "align -T $t: $(tail -3 log$t.txt)"
done
[ -f out1.bam.indel.vcf ] || skip "no indel report in this build"
vcf=out1.bam.indel.vcf
head -1 $vcf | grep -q '^##fileformat=VCFv4' || fail "first line: $(head -1 $vcf)"
warn=$(bcftools view $vcf 2>&1 >/dev/null) || fail "bcftools view: $warn"
[ -z "$warn" ] || fail "bcftools warns: $warn"
python3 "$tools/events_check.py" indel-rows $vcf --qual || fail "indel rows"
# Anti-support counts (DP), the neighbour rules and the inserted bases do
# not depend on how the reads were dealt to the workers.
cmp out1.bam.indel.vcf out4.bam.indel.vcf || fail "indel reports differ between 1 and 4 threads"
# All calls: what a single read makes beside a long planted deletion is
# allowed; calls of 3 reads or more must be nearly all right.
# The sanitizer build's smaller set gives each stray single-read call more weight.
all_precision=0.8; [ "${ZANDREL_SANITIZED:-0}" = 1 ] && all_precision=0.7
score $vcf truth.vcf.gz isec_all 0.95 $all_precision || fail "indel recall or precision"
bcftools view -i 'INFO/SR>=3' $vcf -o sr3.vcf 2>sr3.log || fail "bcftools filter on SR: $(cat sr3.log)"
score sr3.vcf truth.vcf.gz isec_sr3 0.9 0.95 || fail "indel recall or precision at SR >= 3"

# --- reads with 1% errors ---------------------------------------------------
# An error inside an inserted stretch must not decide the bases reported:
# the report keeps those of most reads, at every thread count.
mkdir noisy && cd noisy
python3 "$tools/events_fixture.py" indels . --seed 8 --count 60 --length 160000 --depth 30 --rate 0.01
samtools faidx ref.fa
"$Z" buildindex -o idx ref.fa >/dev/null 2>&1 || fail "noisy: index build"
for t in 1 4 8; do
  run -I 16 -T $t -o out$t.bam >log$t.txt 2>&1 || fail "noisy: align -T $t: $(tail -3 log$t.txt)"
done
for t in 4 8; do
  cmp out1.bam.indel.vcf out$t.bam.indel.vcf || fail "noisy: indel reports differ between 1 and $t threads"
done
bcftools norm -f ref.fa out1.bam.indel.vcf -o calls.norm.vcf 2>norm.log || fail "norm: $(cat norm.log)"
bcftools norm -f ref.fa truth.vcf -o truth.norm.vcf 2>norm.log || fail "norm: $(cat norm.log)"
python3 "$tools/events_check.py" insertions calls.norm.vcf truth.norm.vcf --recall 0.95 || fail "noisy: inserted bases"
cd ..

# --- long indels with the reassembly --------------------------------------
mkdir long && cd long
python3 "$tools/events_fixture.py" indels . --seed 4 --min 20 --max 80 --count 60 --length 180000
samtools faidx ref.fa
norm truth.vcf truth.vcf.gz
bwa index ref.fa 2>/dev/null
bwa mem -t 4 ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -o bwa.bam - 2>/dev/null
samtools index bwa.bam
bcftools mpileup -f ref.fa bwa.bam 2>/dev/null | bcftools call -mv -V snps -o bwa.vcf 2>/dev/null
# bcftools finds few indels this long from bwa mem's clipped reads, but
# those it calls are right.
score bwa.vcf truth.vcf.gz isec_bwa 0.1 0.9 'abs(strlen(REF)-strlen(ALT))>=20' ||
  fail "the checker rejects bcftools' long indels"
"$Z" buildindex -o idx ref.fa >/dev/null 2>&1 || fail "long: index build"
run -I 100 -T 4 -o out.bam >log.txt 2>&1 || fail "align -I 100: $(tail -3 log.txt)"
[ -f out.bam.reassembly.fa ] || skip "no reassembly FASTA in this build"
warn=$(samtools faidx out.bam.reassembly.fa 2>&1) || fail "samtools faidx: $warn"
[ -z "$warn" ] || fail "samtools faidx warns: $warn"
python3 "$tools/events_check.py" reassembly out.bam.reassembly.fa ref.fa || fail "reassembly records"
python3 "$tools/events_check.py" indel-rows out.bam.indel.vcf || fail "long indel rows"
# The long indels, found last, are written among the short ones by position.
warn=$(bgzip -c out.bam.indel.vcf >out.vcf.gz && tabix -p vcf out.vcf.gz 2>&1) || fail "tabix: $warn"
[ -z "$warn" ] || fail "tabix warns: $warn"
score out.bam.indel.vcf truth.vcf.gz isec_long 0.75 0.75 'abs(strlen(REF)-strlen(ALT))>=20' ||
  fail "long indel recall or precision"
ls | grep -q '@' && fail "pile-up files left: $(ls)"
cd ..

# --- a full disk under each report ----------------------------------------
cd long
. "$SRC_DIR/tests/testkit/full_device.sh"
make_full_device full-device || { echo PASS; exit 0; }
for report in indel.vcf reassembly.fa; do
  ln -s full-device full.bam.$report
  status=0
  run -I 100 -T 2 -o full.bam >full.log 2>&1 || status=$?
  [ $status -eq 1 ] || fail "$report on a full disk: status $status: $(tail -3 full.log)"
  grep -qi "disk is full" full.log || fail "$report on a full disk: no message: $(tail -3 full.log)"
  [ -L full.bam.$report ] || fail "$report: the link named as output was removed"
  ls | grep -q '@' && fail "$report: pile-up files left: $(ls)"
  rm -f full.bam*
done
echo PASS
