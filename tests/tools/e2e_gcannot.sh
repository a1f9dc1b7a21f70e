#!/usr/bin/env bash
# The GC annotation builder against bedtools merge, complement and nuc.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
"$py" "$tools/detection_fixture.py" .
"$py" "$tools/tools_make_gtf.py" a.gtf --genes 150 --span 50000
mkdir run && cd run
"$ZANDREL" gcannot -a ../a.gtf -G ../genome.fa -o gc.txt > ../log.txt
[ "$(ls | tr '\n' ' ')" = "gc.txt gc.txt-bins " ] || { echo "left in the folder: $(ls)"; exit 1; }
cd ..
grep -q "^3 items loaded from FASTA.$" log.txt
"$py" "$tools/check_gc_annotation.py" genome.fa a.gtf run/gc.txt > /dev/null
# Intron bins: only the stretches between exon groups inside a gene.
printf 'chr1\ts\texon\t1001\t2000\t.\t+\t.\tgene_id "g";\nchr1\ts\texon\t7001\t7100\t.\t+\t.\tgene_id "g";\nchr1\ts\texon\t9001\t9100\t.\t+\t.\tgene_id "h";\n' > i.gtf
"$ZANDREL" gcannot -a i.gtf -G genome.fa -o intron.txt -I > /dev/null
cut -f1-4 intron.txt-bins | diff - <(printf 'GeneID\tChr\tStart\tEnd\n_fill_bin_0000001\tchr1\t2001\t4000\n_fill_bin_0000002\tchr1\t4001\t7000\n')
# SAF input through an alias file, and the refusals.
printf 'GeneID\tChr\tStart\tEnd\tStrand\ng\tone\t1001\t2000\t+\n' > s.saf
printf 'one,chr1\n' > alias.csv
"$ZANDREL" gcannot -a s.saf -F SAF -A alias.csv -G genome.fa -o saf.txt > /dev/null
[ "$(cut -f2 saf.txt | tail -1)" = chr1 ]
if "$ZANDREL" gcannot -a a.gtf -G genome.fa -o x.txt -F BED > f.log; then exit 1; fi
grep -q "ERROR: unknown annotation format: BED" f.log
if "$ZANDREL" gcannot -a a.gtf -o x.txt > m.log; then exit 1; fi
if "$ZANDREL" gcannot -a a.gtf -G missing.fa -o x.txt > m.log; then exit 1; fi
[ ! -e x.txt ]
echo "gcannot ok"
