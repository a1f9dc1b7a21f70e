#!/usr/bin/env bash
# Broken read inputs in every tool that reads them: each case is the command,
# the status it must end with, the message it must print, whether its output
# may exist afterwards, and its inputs unchanged.  FASTQ cases run at one and
# at four threads and must fail alike.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
fail() { echo "FAIL: $*"; exit 1; }

mkdir in out
cd in
"$py" "$tools/align_fixture.py" reference ref.fa --seed 41 --length 200000
"$py" "$tools/align_fixture.py" reads ref.fa sim --pairs 600 --seed 42
timeout 300 "$ZANDREL" buildindex -F -B -o idx ref.fa > /dev/null 2>&1 || fail "index build"

# FASTQ broken in its middle (record 301) or at its end.  The aligners
# sample the first read file before the run and read the second only in the
# passes: the cases break one or the other.
awk 'NR == 1201 { sub(/^@/, "X") } 1' sim_1.fq > no_at.fq
awk 'NR == 1203 { sub(/^\+/, "-") } 1' sim_1.fq > minus.fq
awk 'NR == 1204 { $0 = substr($0, 1, 50) } 1' sim_1.fq > short_qual.fq
head -n $(($(wc -l < sim_1.fq) - 1)) sim_1.fq > cut_after_plus.fq
gzip -c short_qual.fq > short_qual.fq.gz
awk 'NR == 1201 { $0 = "@" } 1' sim_1.fq > no_name.fq
awk 'NR == 1202 || NR == 1204 { $0 = "" } 1' sim_1.fq > no_bases.fq
# Bytes after the last gzip member, which gzip -t accepts.
{ cat sim_1.fq.gz; head -c 10 /dev/zero; } > zero_tail.fq.gz
gzip -t zero_tail.fq.gz 2>/dev/null || fail "gzip refuses the zero tail"

# SAM input: single-end with a short QUAL, paired with mates adjacent and one
# line broken among its records.
# (without the /1 of the names, which would make the records first mates)
awk 'NR % 4 == 1 { sub(/\/1$/, "") } 1' sim_1.fq > se.fq
samtools import -0 se.fq -o se.sam 2>/dev/null
rm se.fq
awk -F'\t' 'BEGIN { OFS = "\t" } !/^@/ && ++n == 301 { $11 = substr($11, 1, 50) } 1' se.sam > se_short_qual.sam
samtools import -1 sim_1.fq -2 sim_2.fq -o pe.sam 2>/dev/null
head_lines=$(grep -c '^@' pe.sam)
at=$((head_lines + 101))
awk -v n=$at 'NR == n { print "" } 1' pe.sam > pe_empty_line.sam
awk -v n=$at 'NR == n { print "\t" } 1' pe.sam > pe_tab_line.sam
awk -v n=$at -F'\t' 'BEGIN { OFS = "\t" } NR == n { $2 = "x" } 1' pe.sam > pe_flag.sam
for f in pe_empty_line pe_tab_line pe_flag se_short_qual; do
  ! samtools view "$f.sam" > /dev/null 2>&1 || fail "samtools reads $f.sam"
done
# BAM input whose mapped record says two bases more than it holds.
"$ZANDREL" align -t 1 -i idx -r sim_1.fq -R sim_2.fq -o aligned.bam > /dev/null 2>&1 || fail "aligning the fixture"
rm -f aligned.bam.*
victim=$(samtools view -F 4 aligned.bam | sed -n 11p | cut -f1)
"$py" "$tools/bam_patch_record.py" aligned.bam long_seq.bam "$victim" 20 102
! samtools view long_seq.bam > /dev/null 2>&1 || fail "samtools reads long_seq.bam"
rm -f aligned.bam
# sam2bed at the largest POS SAM allows and one past it.
printf 'a\t0\tchr1\t2147483647\t30\t*\t*\t0\t0\t*\t*\nb\t16\tchr1\t2147483648\t30\t*\t*\t0\t0\t*\t*\n' > far.sam
cd ..

# what | status | message (grep -E) | output: gone, kept | command (@T@: threads)
cases=$(
  cat <<'EOF'
align, record without @|1|format issue 88 is found on the 1201-th line in input file 'in/no_at.fq'|gone|align -t 1 -i in/idx -r in/no_at.fq -o out/o.bam -T @T@
align, minus for plus|1|format issue - is found on the 1203-th line in input file 'in/minus.fq'|gone|align -t 1 -i in/idx -r in/sim_1.fq -R in/minus.fq -o out/o.bam -T @T@
align, short qualities|1|the read '[^']*' in 'in/short_qual.fq' has 100 bases but 50 quality characters|gone|align -t 1 -i in/idx -r in/short_qual.fq -o out/o.sam --SAMoutput -T @T@
align, short qualities, gzip|1|the read '[^']*' in 'in/short_qual.fq.gz' has 100 bases but 50 quality characters|gone|align -t 1 -i in/idx -r in/sim_1.fq -R in/short_qual.fq.gz -o out/o.bam -T @T@
align, cut after plus|1|'in/cut_after_plus.fq' ends in the middle of a read \(the read '[^']+'\)|gone|align -t 1 -i in/idx -r in/sim_1.fq -R in/cut_after_plus.fq -o out/o.bam --sortReadsByCoordinates -T @T@
junction, record without @|1|format issue 88 is found on the 1201-th line in input file 'in/no_at.fq'|gone|junction -i in/idx -r in/sim_1.fq -R in/no_at.fq -o out/o.bam -T @T@
junction, minus for plus|1|format issue - is found on the 1203-th line|gone|junction -i in/idx -r in/minus.fq -o out/o.bam -T @T@
junction, short qualities|1|in 'in/short_qual.fq' has 100 bases but 50 quality characters|gone|junction -i in/idx -r in/sim_1.fq -R in/short_qual.fq -o out/o.bam -T @T@
junction, cut after plus|1|'in/cut_after_plus.fq' ends in the middle of a read|gone|junction -i in/idx -r in/cut_after_plus.fq -o out/o.sam --SAMoutput -T @T@
align, single-end SAM with short QUAL|1|in 'in/se_short_qual.sam' has 100 bases but 50 quality characters|gone|align -t 1 -i in/idx -r in/se_short_qual.sam --SAMinput -o out/o.bam -T @T@
align, paired SAM with an empty line|1|the SAM line [0-9]+ in 'in/pe_empty_line.sam' is empty|gone|align -t 1 -i in/idx -r in/pe_empty_line.sam --SAMinput -o out/o.bam
align, paired SAM with a tab-only line|1|the SAM line [0-9]+ has fewer than 11 fields|gone|align -t 1 -i in/idx -r in/pe_tab_line.sam --SAMinput -o out/o.bam
junction, paired SAM with a FLAG of letters|1|the SAM line [0-9]+ in 'in/pe_flag.sam' has a FLAG that is not a number|gone|junction -i in/idx -r in/pe_flag.sam --SAMinput -o out/o.bam
align, BAM record with l_seq past its data|1|BAM format is broken|gone|align -t 1 -i in/idx -r in/long_seq.bam --BAMinput -o out/o.bam
align, zeros after the last gzip member|0|bytes after its last gzip member; they are ignored|kept|align -t 1 -i in/idx -r in/zero_tail.fq.gz -o out/o.bam
zanlong, record without @|1|'in/no_at.fq' is broken at its read 301: it does not begin with '@'|gone|zanlong -i in/idx -r in/no_at.fq -o out/o.sam --SAMoutput -T @T@
zanlong, minus for plus|1|'in/minus.fq' is broken at its read 301 \('[^']+'\): its third line does not begin with|gone|zanlong -i in/idx -r in/minus.fq -o out/o.bam -T @T@
zanlong, short qualities|1|'in/short_qual.fq' is broken at its read 301 \('[^']+'\): it has 100 bases but 50|gone|zanlong -i in/idx -r in/short_qual.fq -o out/o.bam -T @T@
zanlong, cut after plus|1|'in/cut_after_plus.fq' is broken at its read 600 \('[^']+'\): the file ends in the middle|gone|zanlong -i in/idx -r in/cut_after_plus.fq -o out/o.bam -T @T@
zanlong, empty name|1|'in/no_name.fq' is broken at its read 301: its name is empty|gone|zanlong -i in/idx -r in/no_name.fq -o out/o.bam -T @T@
zanlong, empty sequence|1|'in/no_bases.fq' is broken at its read 301 \('[^']+'\): its sequence line is empty|gone|zanlong -i in/idx -r in/no_bases.fq -o out/o.bam -T @T@
zanlong, zeros after the last gzip member|0|bytes after its last gzip member; they are ignored|kept|zanlong -i in/idx -r in/zero_tail.fq.gz -o out/o.bam
ventrola, record without @|1|The read 301 in 'in/no_at.fq' does not begin with '@'|gone|ventrola -i in/no_at.fq -o out/o.txt
ventrola, minus for plus|1|The read 301 \('[^']+'\) in 'in/minus.fq' has no '\+' line|gone|ventrola -i in/minus.fq -o out/o.txt
ventrola, short qualities|1|The read 301 \('[^']+'\) in 'in/short_qual.fq.gz' has 100 bases but 50 quality|gone|ventrola -i in/short_qual.fq.gz --gzFASTQinput -o out/o.txt
ventrola, cut after plus|1|The read 600 \('[^']+'\) in 'in/cut_after_plus.fq' is cut off by the end|gone|ventrola -i in/cut_after_plus.fq -o out/o.txt
ventrola, zeros after the last gzip member|0|bytes after its last gzip member; they are ignored|kept|ventrola -i in/zero_tail.fq.gz --gzFASTQinput -o out/o.txt
retrieve_sequence, record without @|-|'in/no_at.fq' is broken at its read 301: it does not begin with '@'|gone|R retrieve_sequence in/no_at.fq out/o.txt
retrieve_sequence, minus for plus|-|'in/minus.fq' is broken at its read 301 \('[^']+'\): its third line|gone|R retrieve_sequence in/minus.fq out/o.txt
retrieve_sequence, short qualities|-|'in/short_qual.fq' is broken at its read 301 \('[^']+'\): its quality line|gone|R retrieve_sequence in/short_qual.fq out/o.txt
retrieve_sequence, cut after plus|-|'in/cut_after_plus.fq' is broken at its read 600 \('[^']+'\): the file ends|gone|R retrieve_sequence in/cut_after_plus.fq out/o.txt
sam2bed, POS at and past the SAM limit|0|1 lines whose POS is not a number from 0 to 2147483647 were skipped|kept|sam2bed x 100 in/far.sam out/o.bed
EOF
)

with_r=1
if [ "${ZANDREL_SANITIZED:-0}" = 1 ] || ! command -v Rscript > /dev/null; then with_r=0; fi
sums() { (cd in && md5sum -- *); }
before=$(sums)
ran=0
while IFS='|' read -r what status pattern output command; do
  [ -n "$what" ] || continue
  threads=-
  [[ $command == *@T@* ]] && threads="1 4"
  for t in $threads; do
    rm -rf out && mkdir out
    set +e
    if [[ $command == R\ * ]]; then
      [ "$with_r" = 1 ] || { echo "skipped under sanitizers or without R: $what"; continue 2; }
      read -r _ entry a b <<<"$command"
      msg=$(Rscript --vanilla -e "dyn.load(Sys.getenv('RZANDREL_SO')); invisible(.C('$entry', '$a', '$b'))" 2>&1)
      rc=-
    else
      # shellcheck disable=SC2086
      msg=$(timeout 300 "$ZANDREL" ${command//@T@/$t} 2>&1)
      rc=$?
    fi
    set -e
    label="$what${threads:+ (-T $t)}"
    [ "$rc" = "$status" ] || fail "$label: status $rc, not $status: $(tail -4 <<<"$msg")"
    grep -qE -- "$pattern" <<<"$msg" || fail "$label: no message matching \"$pattern\": $(tail -6 <<<"$msg")"
    ! grep -q "Sanitizer\|runtime error:" <<<"$msg" || fail "$label: $(grep -m 3 "Sanitizer\|runtime error:" <<<"$msg")"
    if [ "$status" != 0 ]; then
      ! grep -q "Completed successfully" <<<"$msg" || fail "$label: reported success"
    fi
    if [ "$output" = gone ]; then
      [ -z "$(ls out)" ] || fail "$label: left $(ls out | tr '\n' ' ')"
    else
      [ -n "$(ls out)" ] || fail "$label: wrote nothing"
      for f in out/*.bam out/*.sam; do
        [ ! -e "$f" ] || samtools quickcheck "$f" || fail "$label: $f fails samtools quickcheck"
      done
    fi
    [ "$(sums)" = "$before" ] || fail "$label: an input changed"
    ran=1
  done
done <<<"$cases"
[ "$ran" = 1 ] || fail "no case ran"
# The widest interval is computed, not wrapped.
"$ZANDREL" sam2bed x 100 in/far.sam out/far.bed > /dev/null
printf 'chr1\t2147483646\t2147483746\t.\t30\t+\n' | diff - out/far.bed
echo "broken inputs ok"
