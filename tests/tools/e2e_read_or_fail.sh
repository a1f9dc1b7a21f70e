#!/usr/bin/env bash
# Every tool says what it read, or fails: input given in a form the tool
# does not read (SAM or BAM where FASTQ is the default, a gzip reference,
# BAM where SAM was said and the other way round), option values the tool
# cannot honour, damaged records, features that end before they start.
# One table of cases; each runs in a fresh copy of the fixtures and checks
# the status, the message, that the inputs keep their bytes, and what
# became of the output.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
fail() { echo "FAIL: $*"; exit 1; }
sanitized=${ZANDREL_SANITIZED:-0}

# ---------------------------------------------------------------- fixtures
# A small random reference, dwgsim pairs, one index shared by every case,
# the alignments of the pairs as BAM and SAM, an annotation whose features
# include some that end before they start.
mkdir shared fix
"$py" "$tools/align_fixture.py" reference fix/ref.fa --seed 3 --length 30000
"$py" "$tools/align_fixture.py" reads fix/ref.fa fix/sim --pairs 300 --seed 4
"$ZANDREL" buildindex -o shared/idx fix/ref.fa >/dev/null || fail "fixture index"
"$ZANDREL" align -t 1 -i shared/idx -r fix/sim_1.fq -R fix/sim_2.fq -o fix/mapped.bam >/dev/null ||
  fail "fixture alignment"
samtools view -h fix/mapped.bam >fix/mapped.sam
gzip -c fix/ref.fa >fix/ref.fa.gz
"$py" - <<'PY'
import random
r = random.Random(8)
lines = open("fix/mapped.sam").read().splitlines()
head = [l for l in lines if l.startswith("@")]
body = [l for l in lines if not l.startswith("@")]
mid = len(body) // 2
# A line that cannot be parsed in the middle of the records.
open("fix/broken-line.sam", "w").write("\n".join(head + body[:mid] + ["not\ta\trecord"] + body[mid:]) + "\n")
# A blank line among the records.
open("fix/blank-line.sam", "w").write("\n".join(head + body[:mid] + [""] + body[mid:]) + "\n")
# The last record cut inside its QUAL, as a copy cut short leaves it.
last = body[-1].split("\t")
cut = "\t".join(last[:10] + [last[10][: len(last[10]) // 2]])
open("fix/cut-qual.sam", "w").write("\n".join(head + body[:-1] + [cut]))
with open("fix/ann.gtf", "w") as f:
    for g in range(20):
        s = r.randint(1, 8000)
        for e in range(3):
            start, end = s, s + 150
            if g % 7 == 3 and e == 1:
                start, end = end, start
            f.write('chr1\tt\texon\t%d\t%d\t.\t+\t.\tgene_id "G%d"; transcript_id "T%d.%d";\n'
                    % (start, end, g, g, e % 2))
            s += 400
PY

# -------------------------------------------------------------- the runner
# A row: name # status # message # inputs # output # state # prep # command
#   status   the harness's exit status (pointer entries called from R: 0)
#   message  a text the console must show ("-": none to look for)
#   inputs   files that must keep their bytes, space-separated ("-": none)
#   output   the output to look at ("-": none)
#   state    absent: not there; present: a non-empty file; unchanged: its
#            bytes as before the run; bam: a BAM that samtools quickcheck
#            accepts
#   prep     shell run in the case folder before the inputs are summed
#   command  run in the case folder; $Z is the harness, `rcall entry args`
#            calls a pointer-argument entry from R (a number argument is
#            written 1L)
export Z=$ZANDREL sanitized
rcall() {
  if [ "$sanitized" = 1 ] || [ -z "${RZANDREL_SO:-}" ] || ! command -v Rscript >/dev/null; then
    echo "skipped: no R to load the library into" >"$case_dir/.skip"
    return 0
  fi
  local entry=$1 args="" a
  shift
  for a in "$@"; do
    if [[ $a =~ ^-?[0-9]+L$ ]]; then args+=", $a"; else args+=", '$a'"; fi
  done
  Rscript --vanilla -e "dyn.load(Sys.getenv('RZANDREL_SO')); invisible(.C('$entry'$args))"
}
sums() { local f; for f in "$@"; do sha256sum "$f" 2>/dev/null || echo "missing $f"; done; }

ran=0 skipped=0
run_row() {
  local name=$1 want=$2 message=$3 inputs=$4 output=$5 state=$6 prep=$7 command=$8
  ran=$((ran + 1))
  case_dir="$work/case$ran"
  cp -a fix "$case_dir"
  cd "$case_dir"
  if [ "$prep" != - ] && ! eval "$prep"; then
    [ -e .skip ] && { echo "$name: $(cat .skip)"; skipped=$((skipped + 1)); cd "$work"; rm -rf "$case_dir"; return; }
    fail "$name: preparation failed"
  fi
  local in_list=() before out_before="" log rc
  [ "$inputs" != - ] && read -r -a in_list <<<"$inputs"
  before=$(sums "${in_list[@]}")
  [ "$state" = unchanged ] && out_before=$(sums "$output")
  set +e
  log=$(case_dir=$case_dir timeout 300 bash -c "cd \"\$case_dir\"; $(declare -f rcall); $command" 2>&1)
  rc=$?
  set -e
  if [ -e .skip ]; then
    echo "$name: $(cat .skip)"
    skipped=$((skipped + 1))
    cd "$work"
    rm -rf "$case_dir"
    return
  fi
  [ $rc -ne 124 ] || fail "$name: hangs"
  [ "$rc" = "$want" ] || fail "$name: status $rc, not $want: $(tail -4 <<<"$log")"
  ! grep -q "Sanitizer\|runtime error:" <<<"$log" || fail "$name: $(grep -m 3 "Sanitizer\|runtime error:" <<<"$log")"
  if [ "$message" != - ]; then
    grep -qF -- "$message" <<<"$log" || fail "$name: no message '$message': $(tail -5 <<<"$log")"
  fi
  if [ "$want" != 0 ]; then
    ! grep -q "Completed successfully" <<<"$log" || fail "$name: a failed run reported success"
  fi
  [ "$(sums "${in_list[@]}")" = "$before" ] || fail "$name: an input changed: $inputs"
  case $state in
    absent) [ ! -e "$output" ] && [ ! -L "$output" ] || fail "$name: $output left behind" ;;
    present) [ -s "$output" ] || fail "$name: $output missing or empty" ;;
    unchanged) [ "$(sums "$output")" = "$out_before" ] || fail "$name: $output changed" ;;
    bam) samtools quickcheck "$output" || fail "$name: $output is not a whole BAM" ;;
    -) ;;
    *) fail "$name: unknown output state $state" ;;
  esac
  cd "$work"
  rm -rf "$case_dir"
}

run_table() {
  local name want message inputs output state prep command
  while IFS='#' read -r name want message inputs output state prep command; do
    [ -n "$name" ] || continue
    [ "${name:0:1}" != ";" ] || continue
    run_row "$name" "$want" "$message" "$inputs" "$output" "$state" "$prep" "$command"
  done
}

export S=$work/shared
export I="-i $S/idx"
# The records of an alignment run from SAM or BAM input, against those of
# the same run with the format named: nothing may go unread.
export SAME_AS_NAMED='cmp <(samtools view o | cut -f 1-11) <(samtools view named | cut -f 1-11)'

# -------------------------------------------- say what was read, or fail
run_table <<'EOF'
align, SAM input without --SAMinput is read as SAM#0#The input file is read as SAM, as its content shows.#mapped.sam#o#bam#-#$Z align -t 1 $I -r mapped.sam -o o && $Z align -t 1 $I -r mapped.sam --SAMinput -o named >/dev/null && eval "$SAME_AS_NAMED"
align, BAM input without --BAMinput is read as BAM#0#The input file is read as BAM, as its content shows.#mapped.bam#o#bam#-#$Z align -t 1 $I -r mapped.bam -o o && $Z align -t 1 $I -r mapped.bam --BAMinput -o named >/dev/null && eval "$SAME_AS_NAMED"
junction, SAM input without --SAMinput is read as SAM#0#The input file is read as SAM, as its content shows.#mapped.sam#o#bam#-#$Z junction $I -r mapped.sam -o o && $Z junction $I -r mapped.sam --SAMinput -o named >/dev/null && eval "$SAME_AS_NAMED"
align, -n 0 refused#1#Value for argumant -n is out of range#sim_1.fq#o#absent#-#$Z align -t 1 $I -r sim_1.fq -o o -n 0
align, negative -n refused#1#Value for argumant -n is out of range#sim_1.fq#o#absent#-#$Z align -t 1 $I -r sim_1.fq -o o -n -4
junction, -n 0 refused#1#Value for argumant -n is out of range#sim_1.fq#o#absent#-#$Z junction $I -r sim_1.fq -o o -n 0
pelmark, a gzip reference refused#1#The reference sequence file is gzip-compressed#mapped.sam ref.fa.gz#o.vcf#absent#-#$Z pelmark -i mapped.sam -g ref.fa.gz -o o.vcf
pelmark, a reference that is not FASTA refused#1#The reference sequence file is not in FASTA format#mapped.sam#o.vcf#absent#-#$Z pelmark -i mapped.sam -g sim_1.fq -o o.vcf
pelmark, a missing reference leaves an existing output as it was#1#Cannot open the reference sequence file: missing.fa#mapped.sam#o.vcf#unchanged#cp ref.fa o.vcf#$Z pelmark -i mapped.sam -g missing.fa -o o.vcf
pelmark, a missing input leaves an existing output as it was#1#Cannot open the input file: missing.sam#ref.fa#o.vcf#unchanged#cp ref.fa o.vcf#$Z pelmark -i missing.sam -g ref.fa -o o.vcf
pelmark, BAM without -b#1#The input file is in BAM format; please specify -b#mapped.bam ref.fa#o.vcf#absent#-#$Z pelmark -i mapped.bam -g ref.fa -o o.vcf
pelmark, SAM with -b#1#The input file is not in BAM format; please remove -b#mapped.sam ref.fa#o.vcf#absent#-#$Z pelmark -b -i mapped.sam -g ref.fa -o o.vcf
pelmark, a line that cannot be parsed is skipped#0#Completed successfully#broken-line.sam ref.fa#o.vcf#present#-#$Z pelmark -i broken-line.sam -g ref.fa -o o.vcf && $Z pelmark -i mapped.sam -g ref.fa -o whole.vcf >/dev/null && cmp <(grep -v '^#' o.vcf | sort) <(grep -v '^#' whole.vcf | sort)
pelmark, the VCF declares every chromosome for bcftools#0#Lines   total/split/realigned/skipped#mapped.bam ref.fa#n.vcf#present#-#$Z pelmark -b -i mapped.bam -g ref.fa -o o.vcf && [ "$(grep -c '^##contig=<ID=chr[0-9]*,length=[0-9]*>$' o.vcf)" = "$(grep -c '^>' ref.fa)" ] && bcftools norm -f ref.fa o.vcf -o n.vcf
sam2bed, a read length that is no number#1#the read length must be a whole number#mapped.sam#o.bed#absent#-#$Z sam2bed x abc mapped.sam o.bed
sam2bed, a negative read length#1#the read length must be a whole number#mapped.sam#o.bed#absent#-#$Z sam2bed x -5 mapped.sam o.bed
sam2bed, a read length of 0#1#the read length must be a whole number#mapped.sam#o.bed#absent#-#$Z sam2bed x 0 mapped.sam o.bed
sam2bed, a read length past an int#1#the read length must be a whole number#mapped.sam#o.bed#absent#-#$Z sam2bed x 4294967396 mapped.sam o.bed
sam2bed, BAM input refused#1#is compressed (BAM or gzip)#mapped.bam#o.bed#absent#-#$Z sam2bed x 100 mapped.bam o.bed
kessimo, -r 0 refused#1#Value for argumant -r is out of range#mapped.sam#o.sam#absent#-#$Z kessimo -i mapped.sam -o o.sam -r 0
kessimo, negative -r refused#1#Value for argumant -r is out of range#mapped.sam#o.sam#absent#-#$Z kessimo -i mapped.sam -o o.sam -r -3
kessimo, -r that is no number refused#1#Value for argumant -r is not a valid number#mapped.sam#o.sam#absent#-#$Z kessimo -i mapped.sam -o o.sam -r abc
kessimo, -r past what the counters hold refused#1#Value for argumant -r is out of range: 1 to 65535#mapped.sam#o.sam#absent#-#$Z kessimo -i mapped.sam -o o.sam -r 65536
kessimo, a record cut inside its QUAL fails#1#is damaged or cut short#cut-qual.sam#o.sam#absent#-#$Z kessimo -i cut-qual.sam -o o.sam -r 2
kessimo, a blank line takes no read number#0#Finished.#blank-line.sam#o.sam#present#-#$Z kessimo -i blank-line.sam -o o.sam -r 2 && $Z kessimo -i mapped.sam -o whole.sam -r 2 >/dev/null && cmp o.sam whole.sam
isovant, a feature that ends before it starts is skipped#0#features whose start is after their end were skipped#ann.gtf#o.txt#present#-#$Z isovant -a ann.gtf -o o.txt && ! awk -F '\t' 'NR > 1 && ($3 < 0 || $4 < 0)' o.txt | grep -q .
plovena, a feature that ends before it starts is skipped#0#features whose start is after their end were skipped#ann.gtf#o.saf#present#-#$Z plovena -a ann.gtf -o o.saf && ! awk -F '\t' 'NR > 1 && $3 > $4' o.saf | grep -q .
detectionCall, a missing SAM file writes no tables#0#-#exon_GC.txt binned_integenic_region_GC.txt#st_mapping_exon_GC.txt#absent#"$py" "$tools/detection_fixture.py" . && rcall detectionCallAnnotation exons.txt intergenic.txt hg 1000L#rcall detectionCall missing.sam exon_GC.txt binned_integenic_region_GC.txt st && [ ! -e st_mapping_binned_integenic_region_GC.txt ]
EOF

echo "say what was read, or fail: $ran cases, $skipped skipped"
