#!/usr/bin/env bash
# Counting with a gzip annotation or alias file that is cut inside a deflate
# block or whose member CRC-32 was changed, small (found on opening) and
# large (found while the annotation is read): the run fails with a message,
# writes no count table and counts nothing.  The intact files count as the
# plain ones do.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The demo's genes, and a large copy with many features on a contig no read
# maps to; each gzip'd with a full flush every 200 lines (known block edges).
"$PYTHON_DEBIAN" - "$SRC_DIR/examples/genes.gtf" <<'PY'
import struct, sys, zlib
genes = open(sys.argv[1], "rb").read()
pad = b"".join(b"chrPad\tsim\texon\t%d\t%d\t.\t+\t.\tgene_id \"P%05d\";\n" % (10 * i + 1, 10 * i + 5, i)
               for i in range(30000))
alias = b"chr1,chr1\nchr2,chr2\n"

def gzip_member(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    head = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"
    body, edges, lines = b"", [], data.splitlines(keepends=True)
    for at in range(0, len(lines), 200):
        body += c.compress(b"".join(lines[at:at + 200])) + c.flush(zlib.Z_FULL_FLUSH)
        edges.append(len(head) + len(body))
    body += c.flush()
    return head + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF), edges

for name, text in (("small.gtf", genes), ("large.gtf", genes + pad), ("alias.csv", alias)):
    whole, edges = gzip_member(text)
    open(name, "wb").write(text)
    open(name + ".gz", "wb").write(whole)
    # Inside a deflate block: halfway between two flush points (or into the
    # only block), well past the header.
    cut = (edges[-3] + edges[-2]) // 2 if len(edges) > 3 else len(whole) // 2
    open("cut-" + name + ".gz", "wb").write(whole[:cut])
    crc = bytearray(whole)
    crc[-8] ^= 0x5a
    open("crc-" + name + ".gz", "wb").write(bytes(crc))
PY
bam="$SRC_DIR/tests/summarise/dna_reads.bam"
fail() { echo "$1"; [ -f out.log ] && tail -20 out.log; exit 1; }

for gtf in small.gtf large.gtf; do
  "$ZANDREL" corvani -a $gtf -o plain.txt "$bam" >plain.log 2>&1 || fail "plain $gtf did not count"
  "$ZANDREL" corvani -a $gtf.gz -o zipped.txt "$bam" >zipped.log 2>&1 || fail "gzip $gtf did not count"
  diff <(grep -v '^#' plain.txt) <(grep -v '^#' zipped.txt) >/dev/null || fail "gzip $gtf counts differ"
  cmp -s plain.txt.summary zipped.txt.summary || fail "gzip $gtf summary differs"
done
"$ZANDREL" corvani -a small.gtf -A alias.csv.gz -o alias.txt "$bam" >alias.log 2>&1 || fail "gzip alias file refused"
cmp -s plain.txt.summary alias.txt.summary || fail "the gzip alias file changed the counts"

check_fails() {  # label, corvani arguments...
  local label=$1; shift
  rm -f out.txt out.txt.summary
  if "$ZANDREL" corvani "$@" -o out.txt "$bam" >out.log 2>&1; then fail "$label: counting succeeded"; fi
  grep -q "ERROR: the gzip file .* is \(cut short\|damaged\)" out.log || fail "$label: no message"
  [ ! -e out.txt ] && [ ! -e out.txt.summary ] || fail "$label: a count table was written"
  ! grep -q "Process BAM file" out.log || fail "$label: reads were counted"
}
for gtf in small.gtf large.gtf; do
  check_fails "cut $gtf" -a cut-$gtf.gz
  grep -q "cut short" out.log || fail "cut $gtf: not reported as cut"
  check_fails "crc $gtf" -a crc-$gtf.gz
  grep -q "CRC-32" out.log || fail "crc $gtf: not reported as a CRC-32 mismatch"
done
check_fails "cut alias file" -a small.gtf -A cut-alias.csv.gz
grep -q "unable to read the alias file" out.log || fail "cut alias file: no alias message"
check_fails "crc alias file" -a small.gtf -A crc-alias.csv.gz
echo "ok"
