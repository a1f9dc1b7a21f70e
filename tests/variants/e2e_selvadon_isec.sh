#!/usr/bin/env bash
# The VCF intersection against bcftools isec -c none on split multi-allelic
# inputs (one with a repeated row), with all files readable and with an
# unreadable middle file; its output must read cleanly in bcftools view.
set -euo pipefail
for tool in bcftools bgzip tabix; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 0; }
done
py="${PYTHON_DEBIAN:-/usr/bin/python3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$py" "$SRC_DIR/tests/tools/selvadon_fixture.py" .
for f in f1 f2 f3; do bgzip -c $f.vcf >$f.vcf.gz && tabix -p vcf $f.vcf.gz; done

keys() { grep -v '^#' "$1" | cut -f1,2,4,5 | sort; }
compare() {  # selvadon output, isec output
  if ! diff <(keys "$1") <(keys "$2") >diff.txt; then
    echo "selvadon and bcftools isec differ:"; head -20 diff.txt; exit 1
  fi
  echo "$(keys "$1" | wc -l) common variants, as bcftools isec finds"
  bcftools view "$1" >/dev/null 2>view.err || { echo "bcftools view refuses the output:"; cat view.err; exit 1; }
  if grep -q . view.err; then echo "bcftools view warns:"; cat view.err; exit 1; fi
}

"$ZANDREL" selvadon -o all3.vcf f1.vcf f2.vcf f3.vcf >all3.log
bcftools isec -n=3 -c none -w1 f1.vcf.gz f2.vcf.gz f3.vcf.gz -o isec3.vcf 2>/dev/null
compare all3.vcf isec3.vcf
"$py" "$SRC_DIR/tests/tools/selvadon_fixture.py" --expect all3.vcf f1.vcf f2.vcf f3.vcf

"$ZANDREL" selvadon -o gap.vcf f1.vcf missing.vcf f3.vcf >gap.log
grep -q "Error: unable to open file 'missing.vcf'" gap.log
grep -q "from the 2 input files" gap.log
bcftools isec -n=2 -c none -w1 f1.vcf.gz f3.vcf.gz -o isec2.vcf 2>/dev/null
compare gap.vcf isec2.vcf
"$py" "$SRC_DIR/tests/tools/selvadon_fixture.py" --expect gap.vcf f1.vcf f3.vcf
echo "selvadon agrees with bcftools isec"
