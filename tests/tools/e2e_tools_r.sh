#!/usr/bin/env bash
# The bridges of the auxiliary tools called from a real R process give what
# the harness gives with the same argument vector.
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
"$py" "$SRC_DIR/tests/tools/tools_make_sam.py" t.sam
"$py" "$SRC_DIR/tests/tools/tools_make_gtf.py" a.gtf --genes 100
Rscript --vanilla -e "
  dyn.load(Sys.getenv('RZANDREL_SO'))
  run <- function(entry, args, sep = ',') {
    capture.output(invisible(.C(entry, as.integer(length(args)), paste(args, collapse = sep))))
  }
  log <- c(
    run('R_matefix_wrapper', c('matefix', '-i', 't.sam', '-o', 'r-matefix.bam', '-S', '-T', '1')),
    run('R_tovarin_wrapper', c('tovarin', '-i', 't.sam', '-o', 'r-tovarin.csv', '-f')),
    run('R_kessimoReads_wrapper', c('kessimo', '-i', 't.sam', '-o', 'r-kessimo.sam', '-r', '9')),
    run('R_ventrola_wrapper', c('ventrola', '-i', 't.sam', '-o', 'r-ventrola.txt', '--SAMinput', '-n', '500')),
    run('R_sam2bed_wrapper', c('sam2bed', 'x', '60', 't.sam', 'r-sam2bed.bed')),
    run('R_plovena_wrapper', c('plovena', '-a', 'a.gtf', '-o', 'r-plovena.saf')),
    run('R_isovant_wrapper', c('-a', 'a.gtf', '-o', 'r-isovant.txt'), sep = '\t'),
    run('R_matefix_wrapper', c('matefix', '-i', 'missing.sam', '-o', 'never.bam')))
  writeLines(log, 'r.log')
" > rscript.log 2>&1 || { cat rscript.log; exit 1; }
grep -q "All finished in" r.log
grep -q "Unable to open the input file. Program terminated." r.log
[ ! -e never.bam ]
"$ZANDREL" matefix -i t.sam -o h-matefix.bam -S -T 1 > /dev/null
"$ZANDREL" tovarin -i t.sam -o h-tovarin.csv -f > /dev/null
"$ZANDREL" kessimo -i t.sam -o h-kessimo.sam -r 9 > /dev/null
"$ZANDREL" ventrola -i t.sam -o h-ventrola.txt --SAMinput -n 500 > /dev/null
"$ZANDREL" sam2bed x 60 t.sam h-sam2bed.bed > /dev/null
"$ZANDREL" plovena -a a.gtf -o h-plovena.saf > /dev/null
"$ZANDREL" isovant -a a.gtf -o h-isovant.txt > /dev/null
for f in matefix.bam tovarin.csv kessimo.sam ventrola.txt sam2bed.bed plovena.saf isovant.txt; do
  [ -s "r-$f" ] || { echo "R wrote no $f"; exit 1; }
  cmp "r-$f" "h-$f" || { echo "R and the harness differ on $f"; exit 1; }
done
echo "bridges ok"
