#!/usr/bin/env bash
# Every tool on the inputs and outputs that lose users' files: an output
# that is an input (by another path, a hard link or a symbolic link), an
# output that cannot be written (a device node of our own), broken input.
# One table of cases; each runs in a fresh copy of the fixtures, and checks
# the status, the message, that the inputs are byte for byte what they
# were, and what became of the output.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
fail() { echo "FAIL: $*"; exit 1; }
sanitized=${ZANDREL_SANITIZED:-0}

# ---------------------------------------------------------------- fixtures
# A small random reference, dwgsim pairs, one full single-block index
# (shared by every case: too big to copy, and no case writes over it), the
# alignments of the pairs as BAM and SAM, an annotation, two VCFs.
mkdir shared fix
"$py" "$tools/align_fixture.py" reference fix/ref.fa --seed 3 --length 30000
"$py" "$tools/align_fixture.py" reads fix/ref.fa fix/sim --pairs 300 --seed 4
"$ZANDREL" buildindex -F -B -o shared/idx fix/ref.fa >/dev/null || fail "fixture index"
# The small index files are copied into each case, the seed table linked.
cp shared/idx.reads shared/idx.files shared/idx.00.b.array fix/
ln -s "$work/shared/idx.00.b.tab" fix/idx.00.b.tab
"$ZANDREL" align -t 1 -i shared/idx -r fix/sim_1.fq -R fix/sim_2.fq -o shared/mapped.bam >/dev/null ||
  fail "fixture alignment"
cp shared/mapped.bam fix/mapped.bam
samtools view -h fix/mapped.bam >fix/mapped.sam
cp fix/sim_1.fq fix/x.fq
"$py" - <<'PY'
import random
r = random.Random(8)
seq = "".join(l.strip() for l in open("fix/ref.fa") if not l.startswith(">"))
with open("fix/ann.gtf", "w") as f:
    for g in range(20):
        chro = "chr%d" % (g % 3 + 1)
        s = r.randint(1, 8000)
        for e in range(3):
            f.write('%s\tt\texon\t%d\t%d\t.\t+\t.\tgene_id "G%d"; transcript_id "T%d";\n'
                    % (chro, s, s + 150, g, g))
            s += 400
with open("fix/exons.txt", "w") as f:
    for g in range(20):
        f.write("chr1 %d %d + %d\n" % (g * 300 + 1, g * 300 + 200, g))
head = "##fileformat=VCFv4.0\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
for name, rows in (("a", range(100, 1000, 50)), ("b", range(100, 2000, 100))):
    with open("fix/%s.vcf" % name, "w") as f:
        f.write(head + "".join("chr1\t%d\t.\t%s\tT\t50\t.\tDP=9\n" % (p, "A" if seq[p - 1] == "T" else seq[p - 1])
                               for p in rows))
PY
head -n 2 fix/sim_1.fq | sed -n 2p >fix/seq.txt

# -------------------------------------------------------------- the runner
# A row: name # status # message # inputs # output # state # prep # command
#   status   the harness's exit status (pointer entries called from R: 0)
#   message  a text the console must show ("-": none to look for; $NAME:
#            the text of that variable)
#   inputs   files that must keep their bytes, space-separated ("-": none)
#   output   the output to look at ("-": none)
#   state    absent: not there; present: a non-empty file; unchanged: its
#            bytes as before the run; device: still the character device
#            made by `dev`; bam: a BAM that samtools quickcheck accepts
#   prep     shell run in the case folder before the inputs are summed
#   command  run in the case folder; $Z is the harness, `rcall entry args`
#            calls a pointer-argument entry from R (a number argument is
#            written 1L), @T@ runs the row at -T 1 and at -T 4.
export Z=$ZANDREL sanitized
# A device node of our own in the case folder, never the machine's.
. "$SRC_DIR/tests/testkit/full_device.sh"
dev() {
  local why
  why=$(make_full_device "$1") || { echo "$why" >"$case_dir/.skip"; return 1; }
}
# Runs a command under a file-size limit of that many KiB, with SIGXFSZ
# ignored: a write past it fails with EFBIG in the middle of a regular file,
# as on a full disk.
capped() {
  local kib=$1
  shift
  (
    trap '' XFSZ
    ulimit -f "$kib"
    "$@"
  )
}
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
  # A message written $NAME is the text of that variable.
  if [[ $message == \$* ]]; then
    local variable=${message#\$}
    message=${!variable}
  fi
  case_dir="$work/case$ran"
  cp -a fix "$case_dir"
  cd "$case_dir"
  # The table comes on the standard input: no command may read it.
  if [ "$prep" != - ] && ! eval "$prep" </dev/null; then
    [ -e .skip ] && { echo "$name: $(cat .skip)"; skipped=$((skipped + 1)); cd "$work"; rm -rf "$case_dir"; return; }
    fail "$name: preparation failed"
  fi
  local in_list=() before out_before="" log rc
  [ "$inputs" != - ] && read -r -a in_list <<<"$inputs"
  before=$(sums "${in_list[@]}")
  [ "$state" = unchanged ] && out_before=$(sums "$output")
  set +e
  log=$(case_dir=$case_dir timeout 300 bash -c "cd \"\$case_dir\"; $(declare -f dev rcall capped); $command" 2>&1 </dev/null)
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
    device) [ -c "$output" ] || fail "$name: the device $output is gone" ;;
    bam) samtools quickcheck "$output" || fail "$name: $output is not a whole BAM" ;;
    -) ;;
    *) fail "$name: unknown output state $state" ;;
  esac
  [ -c /dev/full ] || fail "$name: /dev/full is gone"
  cd "$work"
  rm -rf "$case_dir"
}

run_table() {
  local name want message inputs output state prep command t
  while IFS='#' read -r name want message inputs output state prep command; do
    [ -n "$name" ] || continue
    if [[ $command == *@T@* ]]; then
      for t in 1 4; do run_row "$name, -T $t" "$want" "$message" "$inputs" "$output" "$state" "$prep" "${command//@T@/-T $t}"; done
    else
      run_row "$name" "$want" "$message" "$inputs" "$output" "$state" "$prep" "$command"
    fi
  done
}

# $S is the shared folder, $I names its index for the aligners.
export S=$work/shared
export I="-i $S/idx"

# ------------------------------------------- outputs that name an input
# Refused before any output is opened: the named input keeps its bytes and
# nothing is made beside it.  M is the message of the one shared check.
export M='is the same file as the input'
run_table <<'EOF'
align, output is the read file#1#$M#x.fq#-#-#-#$Z align -t 1 $I -r x.fq -o x.fq
align paired, output is the second read file#1#$M#sim_1.fq sim_2.fq#-#-#-#$Z align -t 1 $I -r sim_1.fq -R sim_2.fq -o sim_2.fq
align paired, output is the first read file, 4 threads#1#$M#sim_1.fq sim_2.fq#-#-#-#$Z align -t 1 $I -r sim_1.fq -R sim_2.fq -o sim_1.fq -T 4
align, output a hard link to the reads#1#$M#x.fq#-#-#ln x.fq h.fq#$Z align -t 1 $I -r x.fq -o h.fq
align, output a symbolic link to the reads#1#$M#x.fq#-#-#ln -s x.fq s.fq#$Z align -t 1 $I -r x.fq -o s.fq
align, output the reads by another path#1#$M#x.fq#-#-#mkdir d#$Z align -t 1 $I -r x.fq -o d/../x.fq
align, SAM output over the reads#1#$M#x.fq#-#-#-#$Z align -t 1 $I -r x.fq -o x.fq --SAMoutput
align, output is the annotation#1#$M#ann.gtf#-#-#-#$Z align -t 1 $I -r x.fq -a ann.gtf -o ann.gtf
align, output is a file of the index#1#$M#idx.00.b.array idx.reads#-#-#-#$Z align -t 1 -i idx -r x.fq -o idx.00.b.array
align, the summary named after -o is the reads#1#$M#o.summary#o#absent#cp x.fq o.summary#$Z align -t 1 $I -r o.summary -o o
align, the indel VCF named after -o is the reads#1#$M#o.indel.vcf#o#absent#cp x.fq o.indel.vcf#$Z align -t 1 $I -r o.indel.vcf -o o
align, the BAI named after -o is the reads#1#$M#o.bai#o#absent#cp x.fq o.bai#$Z align -t 1 $I -r o.bai -o o --sortReadsByCoordinates
align, the reassembly named after -o is the reads#1#$M#o.reassembly.fa#o#absent#cp x.fq o.reassembly.fa#$Z align -t 1 $I -r o.reassembly.fa -o o -I 20
junction, output is the read file#1#$M#x.fq#-#-#-#$Z junction $I -r x.fq -o x.fq
junction paired, output a hard link to the second reads#1#$M#sim_1.fq sim_2.fq#-#-#ln sim_2.fq h.fq#$Z junction $I -r sim_1.fq -R sim_2.fq -o h.fq
junction, the junction BED named after -o is the reads#1#$M#o.junction.bed#o#absent#cp x.fq o.junction.bed#$Z junction $I -r o.junction.bed -o o
junction, the breakpoint VCF named after -o is the reads#1#$M#o.breakpoints.vcf#o#absent#cp x.fq o.breakpoints.vcf#$Z junction $I -r o.breakpoints.vcf -o o
zanlong, output is the read file#1#$M#x.fq#-#-#-#$Z zanlong $I -r x.fq -o x.fq
zanlong, output is a file of the index#1#$M#idx.00.b.array#-#-#-#$Z zanlong -i idx -r x.fq -o idx.00.b.array
corvani, output is the alignments#1#$M#mapped.bam#-#-#-#$Z corvani -a ann.gtf -o mapped.bam mapped.bam
corvani, output is the annotation#1#$M#ann.gtf#-#-#-#$Z corvani -a ann.gtf -o ann.gtf mapped.bam
corvani, the summary named after -o is an input#1#$M#o.summary#o#absent#cp mapped.sam o.summary#$Z corvani -a ann.gtf -o o o.summary
corvani, an assignment-details file is an input#1#$M#mapped.sam mapped.sam.corvani#o#absent#cp mapped.sam mapped.sam.corvani#$Z corvani -a ann.gtf -o o -R CORE mapped.sam mapped.sam.corvani
pelmark, output is the SAM input#1#$M#mapped.sam#-#-#-#$Z pelmark -i mapped.sam -g ref.fa -o mapped.sam
pelmark, output is the BAM input#1#$M#mapped.bam#-#-#-#$Z pelmark -b -i mapped.bam -g ref.fa -o mapped.bam
pelmark, output is the reference#1#$M#ref.fa#-#-#-#$Z pelmark -i mapped.sam -g ref.fa -o ref.fa
pelmark, output a hard link to the known SNPs#1#$M#a.vcf#-#-#ln a.vcf h.vcf#$Z pelmark -i mapped.sam -g ref.fa -a a.vcf -o h.vcf
selvadon, output is the first input#1#$M#a.vcf b.vcf#-#-#-#$Z selvadon -o a.vcf a.vcf b.vcf
selvadon, output a symbolic link to the last input#1#$M#a.vcf b.vcf#-#-#ln -s b.vcf s.vcf#$Z selvadon -o s.vcf a.vcf b.vcf
buildindex, the chromosome table is the FASTA#1#$M#new.reads#-#-#cp ref.fa new.reads#$Z buildindex -o new new.reads
buildindex, a seed table is the FASTA#1#$M#new.00.b.tab#-#-#cp ref.fa new.00.b.tab#$Z buildindex -o new new.00.b.tab
buildindex, the log is the FASTA#1#$M#new.log#-#-#cp ref.fa new.log#$Z buildindex -o new new.log
kessimo, output is the input by another path#1#$M#mapped.sam#-#-#-#$Z kessimo -i mapped.sam -o ./mapped.sam
kessimo, output a hard link to the input#1#$M#mapped.sam#-#-#ln mapped.sam h.sam#$Z kessimo -i mapped.sam -o h.sam
matefix, output a hard link to the input#1#$M#mapped.bam#-#-#ln mapped.bam h.bam#$Z matefix -i mapped.bam -o h.bam
tovarin, output a symbolic link to the input#1#$M#mapped.sam#-#-#ln -s mapped.sam s.sam#$Z tovarin -i mapped.sam -o s.sam
ventrola, output is the input#1#$M#x.fq#-#-#-#$Z ventrola -i x.fq -o x.fq
sam2bed, output is the input#1#$M#mapped.sam#-#-#-#$Z sam2bed x 100 mapped.sam mapped.sam
plovena, output is the annotation#1#$M#ann.gtf#-#-#-#$Z plovena -a ann.gtf -o ann.gtf
isovant, output is the annotation#1#$M#ann.gtf#-#-#-#$Z isovant -a ann.gtf -o ann.gtf
gcannot, output is the reference#1#$M#ref.fa ann.gtf#-#-#-#$Z gcannot -a ann.gtf -G ref.fa -o ref.fa
gcannot, the bins named after -o are the annotation#1#$M#o-bins#o#absent#cp ann.gtf o-bins#$Z gcannot -a o-bins -G ref.fa -o o
atgcContent, output is the input#0#-#seq.txt#-#-#-#rcall atgcContent seq.txt seq.txt 1L
retrieve_sequence, output a hard link to the input#0#-#x.fq#-#-#ln x.fq h.fq#rcall retrieve_sequence x.fq h.fq
processExons, exon output is the input#0#-#exons.txt#g.txt#absent#-#rcall processExons exons.txt exons.txt g.txt
processExons, gene output is the input#0#-#exons.txt#m.txt#absent#-#rcall processExons exons.txt m.txt exons.txt
detectionCall, a table named after the stem is the input#0#-#st_mapping_exon_GC.txt#-#-#cp mapped.sam st_mapping_exon_GC.txt#rcall detectionCall st_mapping_exon_GC.txt e.txt b.txt st
detectionCallAnnotation, the exon table is the input#0#-#exon_GC.txt#-#-#cp exons.txt exon_GC.txt#rcall detectionCallAnnotation exon_GC.txt ir.txt hg 1000L
EOF

# ------------------------------- a failed run removes only its own files
# An output that cannot be written fails the run; what is removed is only
# a regular file the run made: a device node named as output stays, and so
# does a file the run never opened.  A report of the aligners that cannot
# be written fails the run, and the BAM, written whole by then, stays.
run_table <<'EOF'
align, output a full device#1#cannot finish the BAM#x.fq#full#device#dev full#$Z align -t 1 $I -r x.fq -o full
align, SAM output a full device#1#cannot finish the SAM#x.fq#full#device#dev full#$Z align -t 1 $I -r x.fq -o full --SAMoutput
align, sorted output a full device#1#cannot finish the BAM#x.fq#full#device#dev full#$Z align -t 1 $I -r sim_1.fq -R sim_2.fq -o full --sortReadsByCoordinates @T@
align, the indel VCF a full device#1#Unable to write into the indel list#x.fq#o#bam#dev o.indel.vcf#$Z align -t 1 $I -r x.fq -o o
align, the indel VCF a full device, sorted#1#Unable to write into the indel list#x.fq#o.bai#present#dev o.indel.vcf#$Z align -t 1 $I -r x.fq -o o --sortReadsByCoordinates @T@
align, the reassembly a full device#1#Unable to write into the reassembly file#x.fq#o#bam#dev o.reassembly.fa#$Z align -t 1 $I -r x.fq -o o -I 20
junction, output a full device#1#cannot finish the BAM#x.fq#full#device#dev full#$Z junction $I -r x.fq -o full
junction, the junction BED a full device#1#no junction table is created#x.fq#o#bam#dev o.junction.bed#$Z junction $I -r sim_1.fq -R sim_2.fq -o o
junction, the breakpoint VCF a full device#1#No fusion table is generated#x.fq#o#bam#dev o.breakpoints.vcf#$Z junction $I -r sim_1.fq -R sim_2.fq -o o --allJunctions
align, a failed run leaves an output it never opened#1#-#x.fq#o#unchanged#cp ref.fa o#$Z align -t 1 $I -r missing.fq -o o
zanlong, output a full device#1#cannot write the output file#x.fq#full#device#dev full#$Z zanlong $I -r x.fq -o full
corvani, output a full device#1#the count file cannot be generated#mapped.bam#full#device#dev full#$Z corvani -a ann.gtf -o full mapped.bam
pelmark, output a full device#1#cannot write into the output VCF file#mapped.sam ref.fa#full#device#dev full#$Z pelmark -i mapped.sam -g ref.fa -o full
selvadon, output a full device#1#cannot write the output file#a.vcf b.vcf#full#device#dev full#$Z selvadon -o full a.vcf b.vcf
buildindex, the chromosome table a full device#1#No index was built#ref.fa#new.reads#device#dev new.reads#$Z buildindex -o new ref.fa
buildindex, a seed table a full device#1#No index was built#ref.fa#new.00.b.tab#device#dev new.00.b.tab#$Z buildindex -o new ref.fa
kessimo, output a full device#1#cannot write into the output file#mapped.sam#full#device#dev full#$Z kessimo -i mapped.sam -o full
kessimo, a failed run leaves an output it never opened#1#-#-#o#unchanged#cp ref.fa o#$Z kessimo -i missing.sam -o o
matefix, output a full device#1#cannot write into the output file#mapped.bam#full#device#dev full#$Z matefix -i mapped.bam -o full
tovarin, output a full device#1#cannot write into the output file#mapped.sam#full#device#dev full#$Z tovarin -i mapped.sam -o full
ventrola, output a full device#1#cannot write into the output file#x.fq#full#device#dev full#$Z ventrola -i x.fq -o full
sam2bed, output a full device#1#cannot write into the output file#mapped.sam#full#device#dev full#$Z sam2bed x 100 mapped.sam full
plovena, output a full device#1#unable to write the output file#ann.gtf#full#device#dev full#$Z plovena -a ann.gtf -o full
isovant, output a full device#1#unable to write the output file#ann.gtf#full#device#dev full#$Z isovant -a ann.gtf -o full
gcannot, output a full device#1#cannot write the output files#ann.gtf ref.fa#full#device#dev full#$Z gcannot -a ann.gtf -G ref.fa -o full
gcannot, the bins a full device: the table beside them goes#1#cannot write the output files#ann.gtf ref.fa#o#absent#dev o-bins#$Z gcannot -a ann.gtf -G ref.fa -o o
corvani, the summary a full device#1#the count file cannot be generated#mapped.bam#o.summary#device#dev o.summary#$Z corvani -a ann.gtf -o o mapped.bam
atgcContent, output a full device#0#-#seq.txt#full#device#dev full#rcall atgcContent seq.txt full 1L
retrieve_sequence, output a full device#0#-#x.fq#full#device#dev full#rcall retrieve_sequence x.fq full
processExons, exon output a full device#0#-#exons.txt#g.txt#absent#dev full#rcall processExons exons.txt full g.txt
processExons, gene output a full device#0#-#exons.txt#full#device#dev full#rcall processExons exons.txt m.txt full
detectionCallAnnotation, the exon table a full device#0#-#-#exon_GC.txt#device#"$py" "$tools/detection_fixture.py" . && dev exon_GC.txt#rcall detectionCallAnnotation exons.txt intergenic.txt hg 1000L
detectionCall, a table named after the stem a full device#0#-#-#st_mapping_exon_GC.txt#device#"$py" "$tools/detection_fixture.py" . && rcall detectionCallAnnotation exons.txt intergenic.txt hg 1000L && dev st_mapping_exon_GC.txt#rcall detectionCall reads.sam exon_GC.txt binned_integenic_region_GC.txt st
EOF

# --------------------------- a write that fails part-way leaves nothing cut
# Under a file-size limit a write fails in the middle of a regular file:
# the run fails with its message and takes back what it wrote.  A file it
# made goes; a result file tovarin appends to keeps the bytes it had; the
# index builder's notes, and corvani's summary with the count table, go
# when they are cut.
(
  cd fix
  "$py" - <<'PY'
import random
with open("big.gtf", "w") as f:
    for g in range(200):
        for e in range(3):
            s = g * 1000 + e * 300 + 1
            f.write('chr1\tt\texon\t%d\t%d\t.\t+\t.\tgene_id "G%d"; transcript_id "T%d.%d";\n'
                    % (s, s + 150, g, g, e % 2))
r = random.Random(6)
rows = ["".join(r.choice("ACGT") for _ in range(60)) for _ in range(150)]
rows = rows[:30] + [row[:30] + "R" + row[31:] for row in rows[30:]]
open("notes.fa", "w").write(">c1\n" + "\n".join(rows) + "\n")
PY
  head -n 1 ann.gtf >one.gtf
) || fail "file-size limit fixtures"
export THIRTY="$(printf 'mapped.bam %.0s' {1..30})"
run_table <<'EOF'
tovarin, appending to an earlier result#1#cannot write into the output file#mapped.sam#res.csv#unchanged#head -c 4080 /dev/zero | tr '\0' x >res.csv#capped 4 $Z tovarin -i mapped.sam -o res.csv
sam2bed, the BED cut#1#cannot write into the output file#mapped.sam#o.bed#absent#-#capped 1 $Z sam2bed x 100 mapped.sam o.bed
plovena, the SAF cut#1#unable to write the output file#ann.gtf#o.saf#absent#-#capped 1 $Z plovena -a ann.gtf -o o.saf
isovant, the table cut#1#unable to write the output file#big.gtf#o.txt#absent#-#capped 1 $Z isovant -a big.gtf -o o.txt
ventrola, the scores cut#1#cannot write into the output file#x.fq#o#absent#-#capped 1 $Z ventrola -i x.fq -o o
corvani, the summary cut: the count table goes with it#1#the count file cannot be generated#mapped.bam one.gtf#o.summary#absent#-#capped 1 $Z corvani -a one.gtf -o o $THIRTY; rc=$?; [ ! -e o ] || rc=9; exit $rc
buildindex, the notes in the log cut#1#unable to write into the log file#notes.fa#new.log#absent#-#capped 16 $Z buildindex -o new notes.fa
EOF

# ------------------------------------ broken FASTQ fails at every thread count
# Every reader of FASTQ: an input error names the file and the record,
# fails with status 1 and leaves no output, alike at -T 1 and -T 4 (@T@).
# Read 151 broken in its middle, or the last read cut after its '+' line.
# The aligners sample the first read file before the run and read the
# second only in the passes: the rows break one or the other.  Each broken
# input is an input error: status 1, the file and the read named, no
# output left.
(
  cd fix
  awk 'NR == 601 { sub(/^@/, "X") } 1' sim_1.fq >no_at.fq
  awk 'NR == 603 { sub(/^\+/, "-") } 1' sim_1.fq >minus.fq
  awk 'NR == 604 { $0 = substr($0, 1, 50) } 1' sim_1.fq >short_qual.fq
  head -n $(($(wc -l <sim_1.fq) - 1)) sim_1.fq >cut_plus.fq
  gzip -c short_qual.fq >short_qual.fq.gz
  awk 'NR == 601 { $0 = "@" } 1' sim_1.fq >no_name.fq
  awk 'NR == 602 || NR == 604 { $0 = "" } 1' sim_1.fq >no_bases.fq
  # Single-end SAM (names without the /1 that makes first mates) whose
  # read 151 has a short QUAL.
  awk 'NR % 4 == 1 { sub(/\/1$/, "") } 1' sim_1.fq >se.fq
  samtools import -0 se.fq -o se.sam 2>/dev/null
  awk -F'\t' 'BEGIN { OFS = "\t" } !/^@/ && ++n == 151 { $11 = substr($11, 1, 50) } 1' se.sam >se_short_qual.sam
  rm se.fq se.sam
) || fail "broken FASTQ fixtures"
export B1="is found on the 601-th line in input file 'no_at.fq'!"
export B2="format issue - is found on the 603-th line in input file 'minus.fq'!"
export B3="in 'short_qual.fq' has 100 bases but 50 quality characters."
export B4="in 'short_qual.fq.gz' has 100 bases but 50 quality characters."
export B5="ERROR: the input file 'cut_plus.fq' ends in the middle of a read (the read '"
export B6="in 'se_short_qual.sam' has 100 bases but 50 quality characters."
export L1="ERROR: the input file 'no_at.fq' is broken at its read 151: it does not begin with '@'."
export L2="'): its third line does not begin with '+'."
export L3="'): it has 100 bases but 50 quality characters."
export L4="ERROR: the input file 'cut_plus.fq' is broken at its read 300 ('"
export L5="ERROR: the input file 'no_name.fq' is broken at its read 151: its name is empty."
export L6="'): its sequence line is empty."
export V1="The read 151 in 'no_at.fq' does not begin with '@'."
export V2="') in 'minus.fq' has no '+' line."
export V3="') in 'short_qual.fq.gz' has 100 bases but 50 quality characters."
export V4="') in 'cut_plus.fq' is cut off by the end of the file."
export R1="ERROR: the FASTQ file 'no_at.fq' is broken at its read 151: it does not begin with '@'."
export R2="'): its third line does not begin with '+'."
export R3="'): its quality line does not match its bases."
export R4="ERROR: the FASTQ file 'cut_plus.fq' is broken at its read 300 ('"
run_table <<'EOF'
align, a read without its @#1#$B1#no_at.fq#o#absent#-#$Z align -t 1 $I -r no_at.fq -o o @T@
align paired, a minus for the plus#1#$B2#sim_1.fq minus.fq#o#absent#-#$Z align -t 1 $I -r sim_1.fq -R minus.fq -o o @T@
align, qualities shorter than the bases#1#$B3#short_qual.fq#o#absent#-#$Z align -t 1 $I -r short_qual.fq -o o --SAMoutput @T@
align paired, qualities shorter than the bases, gzip#1#$B4#sim_1.fq short_qual.fq.gz#o#absent#-#$Z align -t 1 $I -r sim_1.fq -R short_qual.fq.gz -o o @T@
align paired, the last read cut after its plus, sorted#1#$B5#sim_1.fq cut_plus.fq#o#absent#-#$Z align -t 1 $I -r sim_1.fq -R cut_plus.fq -o o --sortReadsByCoordinates @T@
junction paired, a read without its @#1#$B1#sim_1.fq no_at.fq#o#absent#-#$Z junction $I -r sim_1.fq -R no_at.fq -o o @T@
junction, a minus for the plus#1#$B2#minus.fq#o#absent#-#$Z junction $I -r minus.fq -o o @T@
junction paired, qualities shorter than the bases#1#$B3#sim_1.fq short_qual.fq#o#absent#-#$Z junction $I -r sim_1.fq -R short_qual.fq -o o @T@
junction, the last read cut after its plus#1#$B5#cut_plus.fq#o#absent#-#$Z junction $I -r cut_plus.fq -o o --SAMoutput @T@
align, single-end SAM with a short QUAL#1#$B6#se_short_qual.sam#o#absent#-#$Z align -t 1 $I -r se_short_qual.sam --SAMinput -o o @T@
zanlong, a read without its @#1#$L1#no_at.fq#o#absent#-#$Z zanlong $I -r no_at.fq -o o --SAMoutput @T@
zanlong, a minus for the plus#1#$L2#minus.fq#o#absent#-#$Z zanlong $I -r minus.fq -o o @T@
zanlong, qualities shorter than the bases#1#$L3#short_qual.fq#o#absent#-#$Z zanlong $I -r short_qual.fq -o o @T@
zanlong, the last read cut after its plus#1#$L4#cut_plus.fq#o#absent#-#$Z zanlong $I -r cut_plus.fq -o o @T@
zanlong, a read without a name#1#$L5#no_name.fq#o#absent#-#$Z zanlong $I -r no_name.fq -o o @T@
zanlong, a read without bases#1#$L6#no_bases.fq#o#absent#-#$Z zanlong $I -r no_bases.fq -o o @T@
ventrola, a read without its @#1#$V1#no_at.fq#o#absent#-#$Z ventrola -i no_at.fq -o o
ventrola, a minus for the plus#1#$V2#minus.fq#o#absent#-#$Z ventrola -i minus.fq -o o
ventrola, qualities shorter than the bases, gzip#1#$V3#short_qual.fq.gz#o#absent#-#$Z ventrola -i short_qual.fq.gz --gzFASTQinput -o o
ventrola, the last read cut after its plus#1#$V4#cut_plus.fq#o#absent#-#$Z ventrola -i cut_plus.fq -o o
retrieve_sequence, a read without its @#0#$R1#no_at.fq#o#absent#-#rcall retrieve_sequence no_at.fq o
retrieve_sequence, a minus for the plus#0#$R2#minus.fq#o#absent#-#rcall retrieve_sequence minus.fq o
retrieve_sequence, qualities shorter than the bases#0#$R3#short_qual.fq#o#absent#-#rcall retrieve_sequence short_qual.fq o
retrieve_sequence, the last read cut after its plus#0#$R4#cut_plus.fq#o#absent#-#rcall retrieve_sequence cut_plus.fq o
EOF

# Found by mutating inputs: paired SAM with one unreadable line among its
# records (it would pass for single-end), a BAM record whose l_seq runs past
# its bases, the largest POS sam2bed can meet, and bytes after the last
# gzip member (which gzip -t accepts): every gzip reader warns and goes on.
(
  cd fix
  samtools import -1 sim_1.fq -2 sim_2.fq -o pe.sam 2>/dev/null
  at=$(($(grep -c '^@' pe.sam) + 101))
  awk -v n=$at 'NR == n { print "" } 1' pe.sam >pe_empty_line.sam
  awk -v n=$at 'NR == n { print "\t" } 1' pe.sam >pe_tab_line.sam
  awk -v n=$at -F'\t' 'BEGIN { OFS = "\t" } NR == n { $2 = "x" } 1' pe.sam >pe_flag.sam
  for f in pe_empty_line pe_tab_line pe_flag; do
    ! samtools view $f.sam >/dev/null 2>&1 || exit 1
  done
  # Read from temporary copies: paired SAM with the mates apart (sorted by
  # name first) whose read 151 has a short QUAL, and paired BAM with a read
  # longer than the aligners take.
  { grep '^@' pe.sam; grep -v '^@' pe.sam | awk 'NR % 2 == 1'; grep -v '^@' pe.sam | awk 'NR % 2 == 0'; } |
    awk -F'\t' 'BEGIN { OFS = "\t" } !/^@/ && ++n == 151 { $11 = substr($11, 1, 50) } 1' >pe_apart_short_qual.sam
  awk -F'\t' 'BEGIN { OFS = "\t"; srand(5) } !/^@/ && ++n == 101 {
    s = ""; for (i = 0; i < 1300; i++) s = s substr("ACGT", int(rand() * 4) + 1, 1)
    q = s; gsub(/./, "I", q); $10 = s; $11 = q } 1' pe.sam | samtools view -b -o pe_long_read.bam -
  rm pe.sam
  victim=$(samtools view -F 4 mapped.bam | sed -n 11p | cut -f1)
  "$py" "$tools/bam_patch_record.py" mapped.bam long_seq.bam "$victim" 20 102
  ! samtools view long_seq.bam >/dev/null 2>&1 || exit 1
  printf 'a\t0\tchr1\t2147483647\t30\t*\t*\t0\t0\t*\t*\nb\t16\tchr1\t2147483648\t30\t*\t*\t0\t0\t*\t*\n' >far.sam
  { cat sim_1.fq.gz; head -c 10 /dev/zero; } >zero_tail.fq.gz
  gzip -t zero_tail.fq.gz 2>/dev/null
) || fail "mutated input fixtures"
export P1="in 'pe_empty_line.sam' is empty."
export P2="has fewer than 11 fields; the file may be truncated."
export P3="in 'pe_flag.sam' has a FLAG that is not a number."
export P4="in 'pe_apart_short_qual.sam' has 100 bases but 50 quality characters."
export P5="in 'pe_long_read.bam' has 1300 bases; at most 1209 are supported."
export G1="WARNING: the compressed input has bytes after its last gzip member; they are ignored."
export F1="Warning: 1 lines whose POS is not a number from 0 to 2147483647 were skipped."
run_table <<'EOF'
align, paired SAM with an empty line#1#$P1#pe_empty_line.sam#o#absent#-#$Z align -t 1 $I -r pe_empty_line.sam --SAMinput -o o
align, paired SAM with a line of one tab#1#$P2#pe_tab_line.sam#o#absent#-#$Z align -t 1 $I -r pe_tab_line.sam --SAMinput -o o
junction, paired SAM with a FLAG of letters#1#$P3#pe_flag.sam#o#absent#-#$Z junction $I -r pe_flag.sam --SAMinput -o o
align, paired SAM with mates apart names the file given, not its sorted copy#1#$P4#pe_apart_short_qual.sam#o#absent#-#$Z align -t 1 $I -r pe_apart_short_qual.sam --SAMinput -o o @T@
junction, paired BAM names the file given, not its SAM copy#1#$P5#pe_long_read.bam#o#absent#-#$Z junction $I -r pe_long_read.bam --BAMinput -o o @T@
align, a BAM record whose l_seq runs past its bases#1#ERROR: the BAM format is broken.#long_seq.bam#o#absent#-#$Z align -t 1 $I -r long_seq.bam --BAMinput -o o
align, zeros after the last gzip member, said once#0#$G1#zero_tail.fq.gz#o#bam#-#set -o pipefail; $Z align -t 1 $I -r zero_tail.fq.gz -o o | tee said && [ "$(grep -cF "$G1" said)" = 1 ]
zanlong, zeros after the last gzip member, said once#0#$G1#zero_tail.fq.gz#o#bam#-#set -o pipefail; $Z zanlong $I -r zero_tail.fq.gz -o o | tee said && [ "$(grep -cF "$G1" said)" = 1 ]
ventrola, zeros after the last gzip member, said once in both passes#0#$G1#zero_tail.fq.gz#o#present#-#set -o pipefail; $Z ventrola -i zero_tail.fq.gz --gzFASTQinput -o o | tee said && [ "$(grep -cF "$G1" said)" = 1 ]
sam2bed, POS at and past the largest SAM allows#0#$F1#far.sam#o#present#-#$Z sam2bed x 100 far.sam o && printf 'chr1\t2147483646\t2147483746\t.\t30\t+\n' | diff - o
EOF

# -------------------------------------------- say what was read, or fail
# Input given in a form the tool does not read (SAM or BAM where FASTQ is
# the default, a gzip reference, BAM where SAM was said and the other way
# round), option values the tool cannot honour, damaged records, features
# that end before they start.  The fixtures below are made for these rows.
gzip -c fix/ref.fa >fix/ref.fa.gz
"$py" - <<'PY'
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
# Every seventh feature starts after its end.
with open("fix/ann.gtf") as f, open("fix/reversed.gtf", "w") as out:
    for k, line in enumerate(f):
        c = line.split("\t")
        if k % 7 == 4:
            c[3], c[4] = c[4], c[3]
        out.write("\t".join(c))
PY
# The records of an alignment run from SAM or BAM input, against those of
# the same run with the format named: nothing may go unread.
export SAME_AS_NAMED='cmp <(samtools view o | cut -f 1-11) <(samtools view named | cut -f 1-11)'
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
isovant, a feature that ends before it starts is skipped, warned about once#0#has zero coordinate or zero lengths#reversed.gtf#o.txt#present#-#set -o pipefail; $Z isovant -a reversed.gtf -o o.txt | tee said && [ "$(grep -c Warning said)" = "$(awk -F '\t' '$4 > $5' reversed.gtf | wc -l)" ] && ! awk -F '\t' 'NR > 1 && ($3 < 0 || $4 < 0)' o.txt | grep -q .
plovena, a feature that ends before it starts is skipped, warned about once#0#has zero coordinate or zero lengths#reversed.gtf#o.saf#present#-#set -o pipefail; $Z plovena -a reversed.gtf -o o.saf | tee said && [ "$(grep -c Warning said)" = "$(awk -F '\t' '$4 > $5' reversed.gtf | wc -l)" ] && ! awk -F '\t' 'NR > 1 && $3 > $4' o.saf | grep -q .
detectionCall, a missing SAM file writes no tables#0#-#exon_GC.txt binned_integenic_region_GC.txt#st_mapping_exon_GC.txt#absent#"$py" "$tools/detection_fixture.py" . && rcall detectionCallAnnotation exons.txt intergenic.txt hg 1000L#rcall detectionCall missing.sam exon_GC.txt binned_integenic_region_GC.txt st && [ ! -e st_mapping_binned_integenic_region_GC.txt ]
EOF

echo "safe inputs and outputs ok: $ran cases, $skipped skipped"
