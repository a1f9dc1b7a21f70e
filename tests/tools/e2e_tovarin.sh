#!/usr/bin/env bash
# tovarin against samtools view counts: reads (primary records), fragments
# (distinct names of primary records), mapped ones of each, properly paired.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
"$py" "$SRC_DIR/tests/tools/tools_make_sam.py" t.sam
"$py" "$SRC_DIR/tests/tools/tools_make_sam.py" s.sam --slash --seed 5 --pairs 800
samtools view -b -o t.bam t.sam
mapped='!flag.unmap || (flag.paired && !flag.munmap)'
names() { samtools view "$@" | cut -f1 | sed 's|/[^/]*$||' | sort -u | wc -l; }
for input in t.sam t.bam s.sam; do
  reads=$(samtools view -c -F 0x900 "$input")
  mreads=$(samtools view -c -F 0x904 "$input")
  frags=$(names -F 0x900 "$input")
  mfrags=$(names -F 0x900 -e "$mapped" "$input")
  pfrags=$(names -F 0x900 -f 2 -e "$mapped" "$input")
  mkdir run && cd run
  "$ZANDREL" tovarin -i "../$input" -o res.csv > /dev/null
  "$ZANDREL" tovarin --in "../$input" --out res.csv -f > /dev/null
  "$ZANDREL" tovarin -i "../$input" -o res.csv -f -p -V > log.txt
  grep -q "^Finished. All records: $(samtools view -c "../$input"); all fragments: $frags; mapped fragments: $pfrags;" log.txt
  rm log.txt
  [ "$(ls)" = "res.csv" ] || { echo "left in the folder: $(ls)"; exit 1; }
  cd ..
  cut -d, -f2,3 run/res.csv > got.txt
  printf '%s,%s\n%s,%s\n%s,%s\n' "$reads" "$mreads" "$frags" "$mfrags" "$frags" "$pfrags" > want.txt
  diff want.txt got.txt || { echo "for $input"; exit 1; }
  rm -r run
done

# No alignment records: 0 and 0 and a ratio of 0/0.
head -4 t.sam > header.sam
"$ZANDREL" tovarin -i header.sam -o empty.csv > /dev/null
grep -Eq '^header.sam,0,0,-?nan$' empty.csv

# Unreadable, truncated and same-file inputs fail.
if "$ZANDREL" tovarin -i missing.sam -o x.csv > missing.log; then exit 1; fi
grep -q "Unable to open input file 'missing.sam' or the input file is empty!" missing.log
head -c 20000 t.bam > cut.bam
if "$ZANDREL" tovarin -i cut.bam -o cut.csv > cut.log; then echo "truncated BAM counted"; exit 1; fi
[ ! -e cut.csv ]
[ -z "$(ls | grep tovr-temp || true)" ]
echo "tovarin ok"
