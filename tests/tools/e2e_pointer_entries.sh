#!/usr/bin/env bash
# The pointer-argument entries called from a real R process with .C:
# detection calls against bedtools makewindows/nuc/intersect, sequence
# extraction and base composition against a python Counter, exon merging
# against bedtools merge.  Each leaves only its named outputs.
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
mkdir dc
"$py" "$tools/detection_fixture.py" dc
"$py" - <<'PY'
import random
r = random.Random(5)
with open("reads.fq", "w") as f:
    for i in range(3000):
        s = "".join(r.choice("ACGTNacgtU.") for _ in range(76))
        q = "".join(r.choice("@IJ#5") for _ in range(76))
        f.write("@read%d extra\n%s\n+\n%s\n" % (i, s, q))
# Exon records of integer genes: by start within each gene, and shuffled.
recs = []
for g in range(300):
    for chro in r.sample(["chr1", "chr2", "chr3"], r.randint(1, 2)):
        pos = r.randint(1, 100000)
        for e in range(r.randint(1, 8)):
            length = r.randint(1, 300)
            recs.append((chro, pos, pos + length - 1, r.choice("+-"), g * 13))
            pos += length + r.choice([-100, -1, 0, 1, 2, 50, 400])
            pos = max(pos, 1)
by_start = sorted(recs, key=lambda x: (x[4], x[0], x[1]))
with open("exons_sorted.txt", "w") as f:
    f.write("".join("%s %d %d %s %d\n" % x for x in by_start))
r.shuffle(recs)
with open("exons_any.txt", "w") as f:
    f.write("".join("%s\t%d\t%d\t%s\t%d\n" % x for x in recs))
PY
mkdir pe
before=$(ls dc | sort)
Rscript --vanilla -e "
  dyn.load(Sys.getenv('RZANDREL_SO'))
  setwd('dc')
  invisible(.C('detectionCallAnnotation', 'exons.txt', 'intergenic.txt', 'xx', as.integer(1000)))
  invisible(.C('detectionCallAnnotation', 'exons.txt', 'intergenic.txt', 'hg', as.integer(0)))
  if (length(list.files()) != 5) stop('a refused call wrote files')
  invisible(.C('detectionCallAnnotation', 'exons.txt', 'intergenic.txt', 'hg', as.integer(1000)))
  invisible(.C('detectionCall', 'reads.sam', 'exon_GC.txt', 'binned_integenic_region_GC.txt', 'stem'))
  setwd('../pe')
  invisible(.C('retrieve_sequence', '../reads.fq', 'seq.txt'))
  invisible(.C('atgcContent', 'seq.txt', 'atgc.csv', as.integer(1)))
  invisible(.C('atgcContent', 'seq.txt', 'atgc0.csv', as.integer(0)))
  invisible(.C('processExons', '../exons_sorted.txt', 'merged_sorted.txt', 'genes_sorted.txt'))
  invisible(.C('processExons', '../exons_any.txt', 'merged_any.txt', 'genes_any.txt'))
  invisible(.C('retrieve_sequence', 'missing.fq', 'never.txt'))
" > r.log 2>&1 || { cat r.log; exit 1; }
after=$(ls dc | sort)
added=$(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')
[ "$added" = "binned_integenic_region_GC.txt exon_GC.txt hg19_binned_integenic_region.txt stem_mapping_binned_integenic_region_GC.txt stem_mapping_exon_GC.txt " ] ||
  { echo "detection calls left: $added"; exit 1; }
[ "$(ls pe | tr '\n' ' ')" = "atgc.csv atgc0.csv genes_any.txt genes_sorted.txt merged_any.txt merged_sorted.txt seq.txt " ] ||
  { echo "left: $(ls pe)"; exit 1; }
cd pe
"$py" "$tools/check_detection_call.py" ../dc 1000 stem > /dev/null
"$py" "$tools/base_composition_model.py" ../reads.fq ../want_seq.txt ../want_atgc.csv
diff ../want_seq.txt seq.txt
diff ../want_atgc.csv atgc.csv
diff <(head -2 ../want_atgc.csv) atgc0.csv
"$py" "$tools/check_merged_intervals.py" exons ../exons_sorted.txt merged_sorted.txt genes_sorted.txt sorted > /dev/null
"$py" "$tools/check_merged_intervals.py" exons ../exons_any.txt merged_any.txt genes_any.txt any > /dev/null
echo "pointer entries ok"
