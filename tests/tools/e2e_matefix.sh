#!/usr/bin/env bash
# matefix against samtools collate: the same records per read name, mates
# side by side, a dummy mate for every orphan; failures leave no output.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
"$py" "$tools/pairer_make_sam.py" --pairs 3000 --orphans 40 --secondary 30 --unmapped 20 --order shuffle > in.sam
samtools view -b -o in.bam in.sam

# SAM input, small chunks so that orphans spill and get rescued; run from an
# empty folder, which must hold only the named output afterwards.
mkdir run && cd run
"$ZANDREL" matefix -i ../in.sam -o out.bam -S -T 2 -M 1 > ../log1.txt
cd ..
[ "$(ls run)" = "out.bam" ] || { echo "left in the folder: $(ls run)"; exit 1; }
result=$("$py" "$tools/check_matefix.py" in.sam run/out.bam 1)
dummies=${result##*dummies=}
grep -qx "Total input reads: [0-9]* ; Unpaired reads: $dummies" log1.txt || { cat log1.txt; echo "want $dummies unpaired"; exit 1; }

# Orphans spill to files beside the output, not into the working folder:
# run from a folder that no longer exists, with chunks small enough to spill.
"$py" "$tools/pairer_make_sam.py" --pairs 20000 --orphans 10 --order shuffle --seed 3 | samtools view -b -o spill.bam -
mkdir gone && cd gone && rmdir ../gone
"$ZANDREL" matefix -i "$work/spill.bam" -o "$work/spill-out.bam" -T 2 -M 1 > "$work/spill.log"
cd "$work"
"$py" "$tools/check_matefix.py" spill.bam spill-out.bam 1 > /dev/null
[ -z "$(ls | grep fsbm-p || true)" ]

# BAM input, compressed output, no dummies.
"$ZANDREL" matefix -i in.bam -o nodummy.bam -T 3 -d -c > /dev/null
"$py" "$tools/check_matefix.py" in.bam nodummy.bam 0 > /dev/null
samtools quickcheck nodummy.bam

# A single-end input is refused before any file is made.
printf '@SQ\tSN:chr1\tLN:1000\nr1\t0\tchr1\t10\t60\t5M\t*\t0\t0\tACGTA\tIIIII\n' > se.sam
if "$ZANDREL" matefix -i se.sam -o se.bam -S > se.log; then echo "single-end input accepted"; exit 1; fi
grep -q "Matefix can only process paired-end reads" se.log
[ ! -e se.bam ]

# A truncated BAM fails and leaves no output.
head -c 30000 in.bam > cut.bam
if "$ZANDREL" matefix -i cut.bam -o cut-out.bam > cut.log 2>&1; then echo "truncated input accepted"; exit 1; fi
grep -q "No output file was generated" cut.log
[ ! -e cut-out.bam ]

# The output may not overwrite the input.
cp in.bam same.bam
if "$ZANDREL" matefix -i same.bam -o ./same.bam > same.log; then echo "same file accepted"; exit 1; fi
cmp same.bam in.bam
echo "matefix ok: $result"
