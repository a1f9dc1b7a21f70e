#!/usr/bin/env bash
# The long-read aligner end to end through the harness: exact reads, planted
# long indels, simulated CLR reads against their truth, SAM and BAM read back
# by samtools and pysam, thread counts and input compressions that must not
# change the rows, and the failures that must fail the run.
set -euo pipefail
py="${PYTHON_DEBIAN:-/usr/bin/python3}"
tools="$SRC_DIR/tests/tools"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

shared="${ZANDREL_SHARED_DATA:-$SRC_DIR/../shared/data}"
genome="$shared/ce2chrX.fa.gz"
[ -f "$genome" ] || genome="-"
"$py" "$tools/zanlong_fixture.py" ref "$genome" ref.fa
"$ZANDREL" buildindex -F -B -o idx ref.fa > build.log

run() { "$ZANDREL" zanlong "$@" > "run.log" 2>&1; }

# Exact reads: POS = start + 1, 5000M, NM 0; SAM and BAM read back alike.
"$py" "$tools/zanlong_fixture.py" exact ref.fa exact.fq
run -i idx -r exact.fq -o exact.sam --SAMoutput
grep -q "Output file: exact.sam (SAM)" run.log
run -i idx -r exact.fq -o exact.bam
grep -q "Output file: exact.bam (BAM)" run.log
for f in exact.sam exact.bam; do
  samtools quickcheck "$f"
  samtools view "$f" > /dev/null
  "$py" "$tools/zanlong_check.py" exact "$f"
  "$py" "$tools/zanlong_check.py" rows "$f" exact.fq
done
"$py" "$tools/bgzf_walk.py" exact.bam > /dev/null
# One read: the header block, one record block and the end block.
head -n 4 exact.fq > first.fq
run -i idx -r first.fq -o first.bam
[ "$("$py" "$tools/bgzf_walk.py" first.bam | cut -d' ' -f1)" = "blocks=3" ]
samtools view -H exact.sam | head -1 | grep -qP '^@HD\tVN:1.0\tSO:unsorted$'
samtools view -H exact.sam | grep -q '^@PG.*CL:"zanlong" "-i" "idx"'

# Planted 500-base deletions and 300-base insertions.
"$py" "$tools/zanlong_fixture.py" indel ref.fa indel.fq
run -i idx -r indel.fq -o indel.bam -T 2
samtools quickcheck indel.bam
"$py" "$tools/zanlong_check.py" indel indel.bam ref.fa
"$py" "$tools/zanlong_check.py" rows indel.bam indel.fq

# Simulated CLR reads of 1 to 20 kb.
pbsim --data-type CLR --depth 0.6 --length-mean 6000 --length-sd 3000 --length-min 1000 --length-max 20000 \
  --accuracy-mean 0.88 --model_qc /usr/share/pbsim/models/model_qc_clr --seed 11 --prefix clr ref.fa > pbsim.log 2>&1
run -i idx -r clr_0001.fastq -o clr.sam --SAMoutput -T 8
samtools quickcheck clr.sam
samtools view clr.sam > /dev/null
"$py" "$tools/zanlong_check.py" rows clr.sam clr_0001.fastq
"$py" "$tools/zanlong_check.py" truth clr.sam clr_0001.maf 0.95

# One thread or eight, plain, gzip or two gzip members: the same rows.
run -i idx -r clr_0001.fastq -o t1.bam -T 1
samtools quickcheck t1.bam
"$py" "$tools/zanlong_check.py" rowset t1.bam > t1.rows
"$py" "$tools/zanlong_check.py" rowset clr.sam > t8.rows
cmp t1.rows t8.rows
gzip -c clr_0001.fastq > clr.fq.gz
half=$(( $(wc -l < clr_0001.fastq) / 8 * 4 ))
{ head -n "$half" clr_0001.fastq | gzip -c; tail -n +"$((half + 1))" clr_0001.fastq | gzip -c; } > clr2.fq.gz
for f in clr.fq.gz clr2.fq.gz; do
  run -i idx -r "$f" -o gz.bam -T 4
  "$py" "$tools/zanlong_check.py" rowset gz.bam > gz.rows
  cmp t1.rows gz.rows
done

# Thread counts are held to 1 to 64; one read prints one progress line.
head -n 4 exact.fq > one.fq
run -i idx -r one.fq -o one.sam --SAMoutput -T 100
grep -q "^Threads: 64$" run.log
[ "$(grep -c "Processing" run.log)" = 1 ]
grep -q "^Processing 0-th read for task 10; used" run.log
run -i idx -r one.fq -o one.sam --SAMoutput -T 0 -B 50
grep -q "^Threads: 1$" run.log
[ "$(samtools view -c one.sam)" = 20 ]

# -B 3 gives three rows per read.
head -n 8 exact.fq > two.fq
run -i idx -r two.fq -o multi.sam --SAMoutput -B 3
[ "$(samtools view -c multi.sam)" = 6 ]

# A short read is written unplaced and the run goes on; an empty or unnamed
# read is a broken record that fails the run.
printf '@short\nACGTACGTACGTACGTA\n+\nIIIIIIIIIIIIIIIII\n' > odd.fq
head -n 4 exact.fq >> odd.fq
run -i idx -r odd.fq -o odd.sam --SAMoutput
samtools quickcheck odd.sam
[ "$(samtools view -c -f 4 odd.sam)" = 1 ]
[ "$(samtools view -c -F 4 odd.sam)" = 1 ]
for record in '@empty\n\n+\n\n' '@\nACGT\n+\nIIII\n'; do
  { head -n 4 exact.fq; printf "$record"; } > broken.fq
  rm -f broken.sam
  if run -i idx -r broken.fq -o broken.sam --SAMoutput; then echo "broken record reported success"; exit 1; fi
  grep -q "^ERROR: the input file 'broken.fq' is broken at its read 2" run.log
  [ ! -e broken.sam ]
done
run -i idx -r odd.fq -o odd.bam
samtools view odd.bam > /dev/null

# Lower case and IUPAC letters come out as given, on either strand.
"$py" - exact.fq > cased.fq <<'PY'
import sys
lines = open(sys.argv[1] if len(sys.argv) > 1 else "exact.fq").read().split("\n")
for i in range(0, 16, 4):
    s = lines[i + 1]
    s = s[:1500].lower() + s[1500:2000] + "R" + s[2001:]
    print(lines[i] + "c\n" + s + "\n+\n" + lines[i + 3])
PY
run -i idx -r cased.fq -o cased.bam
"$py" "$tools/zanlong_check.py" rows cased.bam cased.fq
run -i idx -r cased.fq -o cased.sam --SAMoutput
"$py" "$tools/zanlong_check.py" rows cased.sam cased.fq
"$py" "$tools/zanlong_check.py" sam-text cased.sam cased.fq
"$py" "$tools/zanlong_check.py" sam-text clr.sam clr_0001.fastq
[ "$(samtools view -c -F 4 cased.sam)" = 4 ]

# A name of 300 characters is cut to 254 for BAM.
long=$(printf 'n%.0s' $(seq 300))
{ echo "@$long"; sed -n 2,4p exact.fq; } > longname.fq
run -i idx -r longname.fq -o longname.bam
[ "$(samtools view longname.bam | cut -f1 | awk '{print length($1)}')" = 254 ]

# Empty input: no "nan", status 0.
: > empty.fq
run -i idx -r empty.fq -o empty.sam --SAMoutput
grep -q "Mapped reads: 0 (0.0%)" run.log
! grep -q nan run.log

# Failures fail the run: truncated gzip, a full disk, a missing index, bad options.
head -c 20000 clr.fq.gz > cut.fq.gz
if run -i idx -r cut.fq.gz -o cut.bam; then echo "truncated gzip reported success"; exit 1; fi
# Damaged gzip inputs: the run's verdict is python's gzip verdict; a file
# python rejects fails the run with status 1 and the reader's message.
"$py" - exact.fq <<'PY' > gz-table.txt
import gzip, struct, sys
text = open(sys.argv[1], "rb").read()
cut = text.index(b"\n@", len(text) // 2) + 1
one = gzip.compress(text, mtime=0)
first, second = gzip.compress(text[:cut], mtime=0), gzip.compress(text[cut:], mtime=0)
two = first + second
def flip(data, at):
    return data[:at] + bytes([data[at] ^ 0x5A]) + data[at + 1:]
cases = {
    "two-members": two,
    "cut-at-member-end": first,
    "cut-in-deflate": one[: 10 + (len(one) - 18) // 2],
    "cut-in-trailer": one[:-3],
    "crc-flipped": flip(two, len(first) - 7),
    "isize-flipped": flip(two, len(two) - 2),
}
for name, data in cases.items():
    open(name + ".fq.gz", "wb").write(data)
    try:
        gzip.decompress(data)
        verdict = "good"
    except Exception:
        verdict = "bad"
    print(name, verdict)
PY
[ "$(grep -c good gz-table.txt)" = 2 ]
while read -r name verdict; do
  status=0
  rm -f gzcase.bam
  run -i idx -r "$name.fq.gz" -o gzcase.bam || status=$?
  if [ "$verdict" = good ]; then
    [ "$status" = 0 ] || { echo "$name: python reads it, zanlong failed ($status)"; exit 1; }
    "$py" "$tools/zanlong_check.py" rowset gzcase.bam > gzcase.rows
    "$py" "$tools/zanlong_check.py" rowset exact.bam > exact.rows
    [ "$name" != two-members ] || cmp exact.rows gzcase.rows
  else
    [ "$status" = 1 ] || { echo "$name: python rejects it, zanlong gave status $status"; exit 1; }
    grep -q "^ERROR: the gzip input is \(cut short\|damaged\)\|^FATAL: INFLATE-ERROR" run.log
    grep -q "could not be read to its end; the run failed" run.log
    [ ! -e gzcase.bam ] || { echo "$name: a failed run left its output"; exit 1; }
  fi
done < gz-table.txt
# A plain FASTQ cut inside its last record fails the run the same way; a
# last line without its line feed is whole.
"$py" - exact.fq <<'PY' > plain-table.txt
import sys
text = open(sys.argv[1], "rb").read()
start = text.rindex(b"\n@") + 1
name, bases, plus, quals = text[start:].split(b"\n")[:4]
head = start + len(name) + 1
cases = {
    "whole-without-final-line-feed": (text[:-1], "good"),
    "cut-in-name": (text[:start + len(name) // 2], "bad"),
    "cut-after-name": (text[:head], "bad"),
    "cut-in-bases": (text[:head + len(bases) // 2], "bad"),
    "cut-before-qualities": (text[:head + len(bases) + len(plus) + 2], "bad"),
    "cut-in-qualities": (text[:len(text) - 1 - len(quals) // 2], "bad"),
}
for case, (data, verdict) in cases.items():
    open(case + ".fq", "wb").write(data)
    print(case, verdict)
PY
while read -r name verdict; do
  status=0
  rm -f plaincase.sam
  run -i idx -r "$name.fq" -o plaincase.sam --SAMoutput || status=$?
  if [ "$verdict" = good ]; then
    [ "$status" = 0 ] || { echo "$name: zanlong failed ($status)"; exit 1; }
    [ "$(grep -vc '^@' plaincase.sam)" = "$(grep -vc '^@' exact.sam)" ] || { echo "$name: rows lost"; exit 1; }
  else
    [ "$status" = 1 ] || { echo "$name: a cut record gave status $status"; exit 1; }
    grep -q "^ERROR: the input file '$name.fq' is broken at its read [0-9]* ('.*'): the file ends in the middle of the read." run.log
    [ ! -e plaincase.sam ] || { echo "$name: a failed run left its output"; exit 1; }
  fi
done < plain-table.txt
. "$SRC_DIR/tests/testkit/full_device.sh"
if make_full_device full; then
  if run -i idx -r exact.fq -o full; then echo "write error reported success"; exit 1; fi
  [ -c full ] || { echo "the device named as output was removed"; exit 1; }
fi
if run -i nothere -r exact.fq -o x.bam; then echo "missing index reported success"; exit 1; fi
grep -q "Table file 'nothere.00.b.tab' is not found." run.log
if run -r exact.fq -o x.bam; then echo "missing -i reported success"; exit 1; fi
grep -q "Please specify the input, output files and the index." run.log
if run -v; then echo "-v reported success"; exit 1; fi
grep -q "Zanlong v" run.log

# Allocations or thread starts that fail print their message, the workers
# already running are stopped and joined, and the run fails.
if [ "${ZANDREL_SANITIZED:-0}" != "1" ]; then
  if (ulimit -v 400000; "$ZANDREL" zanlong -i idx -r exact.fq -o oom.bam -T 64 > run.log 2>&1); then
    echo "exhausted memory reported success"; exit 1
  fi
  grep -q "Index was loaded" run.log
  grep -Eq "Out of memory|Cannot allocate memory for threads" run.log
fi

# Without the chromosome file the run completes with every read unplaced.
mkdir noreads
cp idx.00.b.tab idx.00.b.array noreads/
run -i noreads/idx -r exact.fq -o noreads.sam --SAMoutput
grep -q "file not found :noreads/idx.reads" run.log
[ "$(samtools view -c -F 4 noreads.sam)" = 0 ]
echo "zanlong e2e ok"
