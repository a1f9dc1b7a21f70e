#!/usr/bin/env bash
# The SNP caller and the VCF intersection from a real R process: the same
# rows as the harness gives, console text through R, and R's own Ctrl-C
# handling back after the SNP caller returns.
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
command -v Rscript >/dev/null || { echo "Rscript missing"; exit 1; }
py="${PYTHON_DEBIAN:-/usr/bin/python3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$py" - <<'PY'
import random
rng = random.Random(5)
seq = "".join(rng.choice("ACGT") for _ in range(3000))
snps = {400: None, 1500: None, 2600: None}
mut = list(seq)
for p in snps:
    mut[p - 1] = {"A": "G", "G": "T", "T": "C", "C": "A"}[seq[p - 1]]
mut = "".join(mut)
with open("ref.fa", "w") as f:
    f.write(">chrT\n")
    for i in range(0, len(seq), 70):
        f.write(seq[i:i + 70] + "\n")
with open("in.sam", "w") as f:
    f.write("@HD\tVN:1.6\n@SQ\tSN:chrT\tLN:%d\n" % len(seq))
    n = 0
    for pos in range(1, len(seq) - 99, 4):
        f.write("r%d\t%d\tchrT\t%d\t60\t100M\t*\t0\t0\t%s\t%s\n"
                % (n, 16 if n % 2 else 0, pos, mut[pos - 1:pos + 99], "I" * 100))
        n += 1
for name, rows in (("a.vcf", ["chrT\t400\t.\tA\tG\t30\t.\tDP=3", "chrT\t900\t.\tC\tT\t10\t.\tDP=1"]),
                   ("b.vcf", ["chrT\t400\t.\tA\tG\t20\t.\tDP=4"])):
    with open(name, "w") as f:
        f.write("##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + "\n".join(rows) + "\n")
PY
"$ZANDREL" pelmark -i in.sam -g ref.fa -o harness.vcf -T 2 >harness.log 2>&1 || { cat harness.log; exit 1; }
"$ZANDREL" selvadon -o harness_common.vcf a.vcf b.vcf >/dev/null

cat >run.R <<'RCODE'
dyn.load(Sys.getenv("RZANDREL_SO"))
args <- c("pelmark", "-i", "in.sam", "-g", "ref.fa", "-o", "r.vcf", "-T", "2")
out <- capture.output(invisible(.C("R_SNPcalling_wrapper", as.integer(length(args)), paste(args, collapse = ","))))
if (!any(grepl("Completed successfully", out))) { cat(out, sep = "\n"); quit(status = 1) }
# The caller's no-op handlers are gone: an interrupt reaches R again.
caught <- tryCatch({ tools::pskill(Sys.getpid(), tools::SIGINT); Sys.sleep(2); "not interrupted" },
                   interrupt = function(e) "interrupted")
if (caught != "interrupted") { cat("Ctrl-C no longer interrupts R\n"); quit(status = 1) }
out2 <- capture.output(invisible(.C("R_selvadon", as.integer(4), "-o;r_common.vcf;a.vcf;b.vcf")))
if (!any(grepl("Finished! There are 1 common variants from the 2 input files.", out2, fixed = TRUE))) {
  cat(out2, sep = "\n"); quit(status = 1)
}
cat("R-OK\n")
RCODE
out=$(Rscript --vanilla run.R)
if [ "$out" != "R-OK" ]; then
  echo "unexpected output of the R process:"; printf '%s\n' "$out"; exit 1
fi
diff <(grep -v '^#' harness.vcf | sort) <(grep -v '^#' r.vcf | sort)
[ "$(grep -vc '^#' r.vcf)" -eq 3 ] || { echo "expected three SNP rows"; cat r.vcf; exit 1; }
cmp harness_common.vcf r_common.vcf
echo "R entry points passed"
