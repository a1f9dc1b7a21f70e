#!/usr/bin/env python3
"""Independent checks of the long-read aligner's SAM/BAM output (pysam).

rows   OUT FASTQ            every row: CIGAR query length equals SEQ length;
                            forward rows' SEQ and QUAL equal the input read;
                            reverse rows' SEQ is its reverse complement
exact  OUT                  "ex" reads: POS = start + 1, CIGAR 5000M, strand
indel  OUT REF              planted events found at their offset or an equivalent place
truth  OUT MAF MIN          pbsim reads placed on the right strand, overlapping
                            their origin, in at least MIN of all reads
rowset OUT                  prints the sorted rows (for comparing runs)
"""
import re
import sys

import pysam

COMP = str.maketrans("ACGTacgtNnRYKMrykmSWswBDHVbdhv", "TGCAtgcaNnYRMKyrmkSWswVHDBvhdb")


def rows(path):
    mode = "r" if path.endswith(".sam") else "rb"
    with pysam.AlignmentFile(path, mode, check_sq=False) as f:
        for a in f:
            yield a


def fastq(path):
    out = {}
    with open(path) as f:
        while True:
            h = f.readline()
            if not h:
                break
            s = f.readline().rstrip("\n")
            f.readline()
            q = f.readline().rstrip("\n")
            out[h[1:].split()[0]] = (s, q)
    return out


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def check_rows(out, fq):
    reads = fastq(fq)
    n = 0
    for a in rows(out):
        n += 1
        s, q = reads[a.query_name]
        seq = a.query_sequence or ""
        if a.cigartuples and a.infer_query_length() != len(seq):
            fail("%s: CIGAR query length %d != SEQ %d" % (a.query_name, a.infer_query_length(), len(seq)))
        if a.is_reverse:
            want = s.translate(COMP)[::-1]
        else:
            want = s
        # pysam gives upper case (BAM's 4-bit codes have none); "sam-text" checks case.
        if seq != want.upper():
            fail("%s: SEQ differs from the input read" % a.query_name)
        qual = pysam.qualities_to_qualitystring(a.query_qualities) if a.query_qualities is not None else ""
        wantq = q[::-1] if a.is_reverse else q
        if qual and qual != wantq:
            fail("%s: QUAL differs from the input" % a.query_name)
        if not a.is_unmapped:
            gaps = sum(ln for op, ln in a.cigartuples if op in (1, 2))
            if not a.has_tag("NM") or a.get_tag("NM") < gaps:
                fail("%s: NM below the inserted and deleted bases (%d)" % (a.query_name, gaps))
        if a.is_unmapped and (a.reference_id != -1 or a.reference_start != -1):
            fail("%s: unmapped row with a position" % a.query_name)
    if n != len(reads):
        fail("%d rows for %d reads" % (n, len(reads)))
    print("rows ok", n)


def check_sam_text(out, fq):
    """SAM SEQ byte for byte: the input read, or its reverse complement."""
    reads = fastq(fq)
    for line in open(out):
        if line.startswith("@"):
            continue
        f = line.rstrip("\n").split("\t")
        s = reads[f[0]][0]
        want = s.translate(COMP)[::-1] if int(f[1]) & 16 else s
        if f[9] != (want or "*"):
            fail("%s: SAM SEQ differs from the input read" % f[0])
    print("sam text ok")


def check_exact(out):
    n = 0
    for a in rows(out):
        if not a.query_name.startswith("ex"):
            continue
        _, chrom, start, strand = a.query_name.split("_")
        if a.is_unmapped or a.reference_name != chrom or a.reference_start + 1 != int(start):
            fail("%s placed at %s:%d" % (a.query_name, a.reference_name, a.reference_start + 1))
        if a.cigarstring != "5000M" or a.is_reverse != (strand == "-"):
            fail("%s: CIGAR %s reverse %s" % (a.query_name, a.cigarstring, a.is_reverse))
        if a.get_tag("NM") != 0:
            fail("%s: NM %d" % (a.query_name, a.get_tag("NM")))
        n += 1
    print("exact ok", n)


def check_indel(out, ref_path):
    ref = {}
    name = None
    for line in open(ref_path):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:]
            ref[name] = []
        else:
            ref[name].append(line)
    ref = {k: "".join(v).upper() for k, v in ref.items()}
    n = 0
    for a in rows(out):
        kind, chrom, start, off = a.query_name.split("_")[0][:3], *a.query_name.split("_")[1:]
        start, off = int(start) - 1, int(off)
        if a.is_unmapped or a.reference_name != chrom:
            fail("%s unplaced" % a.query_name)
        s = ref[chrom]
        op_want, length = (2, 500) if kind == "del" else (1, 300)
        # The event's reference position and every equivalent placement: a
        # deletion slides either way while the base it uncovers equals the
        # base it covers.
        ev = start + off
        allowed = {ev}
        if kind == "del":
            p = ev
            while p > 0 and s[p - 1] == s[p - 1 + length]:
                p -= 1
                allowed.add(p)
            p = ev
            while p + length < len(s) and s[p] == s[p + length]:
                p += 1
                allowed.add(p)
        rpos, qpos = a.reference_start, 0
        found = False
        inserted = 0
        for op, ln in a.cigartuples:
            if op == op_want == 2 and ln == length and rpos in allowed:
                found = True
            # An insertion may be split where its random bases match the reference.
            if op == op_want == 1 and off - 20 <= qpos <= off + length + 20:
                inserted += ln
            if op in (0, 2, 3, 7, 8):
                rpos += ln
            if op in (0, 1, 4, 7, 8):
                qpos += ln
        if kind == "ins" and abs(inserted - length) <= 15:
            found = True
        if not found:
            fail("%s: %s (event at %d)" % (a.query_name, a.cigarstring[:200], ev))
        n += 1
    print("indel ok", n)


def check_truth(out, maf, minimum):
    truth = {}
    lines = [l for l in open(maf) if l.startswith("s ")]
    for i in range(0, len(lines), 2):
        r, q = lines[i].split(), lines[i + 1].split()
        truth[q[1]] = (r[1], int(r[2]), int(r[2]) + int(r[3]), q[4])
    good = set()
    for a in rows(out):
        t = truth.get(a.query_name)
        if not t or a.is_unmapped:
            continue
        if a.reference_name == t[0] and a.reference_start < t[2] and a.reference_end > t[1] and \
                ("-" if a.is_reverse else "+") == t[3]:
            good.add(a.query_name)
    frac = len(good) / len(truth)
    print("placed correctly %.4f of %d" % (frac, len(truth)))
    if frac < minimum:
        fail("accuracy %.4f below %.4f" % (frac, minimum))


def print_rowset(out):
    lines = []
    for a in rows(out):
        lines.append("\t".join([a.query_name, str(a.flag), str(a.reference_name), str(a.reference_start),
                                str(a.mapping_quality), str(a.cigarstring), a.query_sequence or "*"]))
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "rows":
        check_rows(sys.argv[2], sys.argv[3])
    elif cmd == "sam-text":
        check_sam_text(sys.argv[2], sys.argv[3])
    elif cmd == "exact":
        check_exact(sys.argv[2])
    elif cmd == "indel":
        check_indel(sys.argv[2], sys.argv[3])
    elif cmd == "truth":
        check_truth(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    elif cmd == "rowset":
        print_rowset(sys.argv[2])
