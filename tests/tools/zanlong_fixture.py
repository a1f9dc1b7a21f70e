#!/usr/bin/env python3
"""Seeded fixtures of the long-read aligner's tests.

ref   SRC OUT            reference: 2 Mb of SRC (FASTA, gzip or not) as two
                         chromosomes, or a seeded random genome when SRC is "-"
exact REF OUT            error-free 5 kb reads, both strands; truth in names
                         "ex<i>_<chrom>_<start1>_<strand>"
indel REF OUT            reads with a planted 500-base deletion and a 300-base
                         insertion; names "del_<chrom>_<start1>_<off>" and
                         "ins_<chrom>_<start1>_<off>" (off: read offset of the event)
"""
import gzip
import random
import sys

COMP = str.maketrans("ACGTacgtN", "TGCAtgcaN")


def read_fasta(path):
    opener = gzip.open if path.endswith(".gz") else open
    seqs, name, parts = {}, None, []
    with opener(path, "rt") as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                if name:
                    seqs[name] = "".join(parts)
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line)
    if name:
        seqs[name] = "".join(parts)
    return seqs


def write_fasta(seqs, out):
    with open(out, "w") as f:
        for name, s in seqs.items():
            f.write(">%s\n" % name)
            for i in range(0, len(s), 70):
                f.write(s[i:i + 70] + "\n")


def clean_segment(rng, seqs, length):
    names = sorted(seqs)
    while True:
        chrom = rng.choice(names)
        s = seqs[chrom]
        start = rng.randint(0, len(s) - length)
        seg = s[start:start + length].upper()
        if "N" not in seg:
            return chrom, start, seg


def main():
    mode, src, out = sys.argv[1], sys.argv[2], sys.argv[3]
    rng = random.Random(20261226)
    if mode == "ref":
        if src == "-":
            seqs = {"chrA": "".join(rng.choice("ACGT") for _ in range(1200000)),
                    "chrB": "".join(rng.choice("ACGT") for _ in range(800000))}
        else:
            whole = next(iter(read_fasta(src).values()))
            seqs = {"chrA": whole[3000000:4200000], "chrB": whole[9000000:9800000]}
        write_fasta(seqs, out)
        return
    seqs = read_fasta(src)
    with open(out, "w") as f:
        if mode == "exact":
            for i in range(24):
                chrom, start, seg = clean_segment(rng, seqs, 5000)
                strand = "+" if i % 2 == 0 else "-"
                read = seg if strand == "+" else seg.translate(COMP)[::-1]
                f.write("@ex%d_%s_%d_%s\n%s\n+\n%s\n" % (i, chrom, start + 1, strand, read, "I" * len(read)))
        elif mode == "indel":
            for i in range(6):
                chrom, start, seg = clean_segment(rng, seqs, 9000)
                off = 4000
                read = seg[:off] + seg[off + 500:]
                f.write("@del%d_%s_%d_%d\n%s\n+\n%s\n" % (i, chrom, start + 1, off, read, "I" * len(read)))
                chrom, start, seg = clean_segment(rng, seqs, 8000)
                ins = "".join(rng.choice("ACGT") for _ in range(300))
                read = seg[:off] + ins + seg[off:]
                f.write("@ins%d_%s_%d_%d\n%s\n+\n%s\n" % (i, chrom, start + 1, off, read, "I" * len(read)))


if __name__ == "__main__":
    main()
