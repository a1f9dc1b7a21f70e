#!/usr/bin/env python3
"""Writes the inputs of the detection-call entries into a folder (fixed seed).

Usage: detection_fixture.py DIR
DIR/human_sequence_data/hs_ref_GRCh37_<chr>.fa for chr1, chr2 and chrX
(mixed case, N runs, chr2 with 250-base lines, chrX without a final line
feed) and DIR/genome.fa holding all three; DIR/intergenic.txt (regions of
several lengths, some shorter than a bin); DIR/exons.txt (gene, chr, start,
end; sorted, not overlapping, some back to back, one N-rich); DIR/reads.sam
(reads on the three chromosomes, on chrM, unmapped ones, reads at exon
starts and ends, header lines, and a long line).
"""
import os
import random
import sys

d = sys.argv[1]
rng = random.Random(99)
os.makedirs(os.path.join(d, "human_sequence_data"), exist_ok=True)
lengths = {"chr1": 120000, "chr2": 90000, "chrX": 60000}
seqs = {}
for chro, n in lengths.items():
    s = []
    while len(s) < n:
        r = rng.random()
        if r < 0.01:
            s += ["N"] * rng.randint(50, 800)
        elif r < 0.05:
            s += [c.lower() for c in rng.choices("ACGT", k=rng.randint(20, 300))]
        else:
            s += rng.choices("ACGT", weights=[3, 2, 2, 3], k=rng.randint(20, 300))
    seqs[chro] = "".join(s[:n])
with open(os.path.join(d, "genome.fa"), "w") as g:
    for chro, s in seqs.items():
        width = 250 if chro == "chr2" else 60
        body = "\n".join(s[i:i + width] for i in range(0, len(s), width))
        with open(os.path.join(d, "human_sequence_data", "hs_ref_GRCh37_%s.fa" % chro), "w") as f:
            f.write(">%s some description\n%s%s" % (chro, body, "" if chro == "chrX" else "\n"))
        g.write(">%s\n%s\n" % (chro, body))
with open(os.path.join(d, "intergenic.txt"), "w") as f:
    for chro, n in lengths.items():
        pos = 1
        while True:
            length = rng.choice([500, 999, 1000, 1001, 2500, 4321, 7000])
            if pos + length > n:
                break
            f.write("%s\t%d\t%d\n" % (chro, pos, pos + length - 1))
            pos += length + rng.randint(1, 3000)
exons = []
with open(os.path.join(d, "exons.txt"), "w") as f:
    gene = 1000
    for chro, n in lengths.items():
        pos = 1
        while True:
            length = rng.randint(1, 600)
            if pos + length > n:
                break
            f.write("%d %s %d %d\n" % (gene, chro, pos, pos + length - 1))
            exons.append((chro, pos, pos + length - 1))
            gene += rng.randint(0, 1)
            pos += length + (0 if rng.random() < 0.2 else rng.randint(1, 2000))
with open(os.path.join(d, "reads.sam"), "w") as f:
    f.write("@HD\tVN:1.6\n")
    for chro, n in lengths.items():
        f.write("@SQ\tSN:%s\tLN:%d\n" % (chro, n))
    f.write("@SQ\tSN:chrM\tLN:16000\n")
    for i in range(30000):
        chro = rng.choice(list(lengths) + ["chrM"])
        pos = rng.randint(1, 16000 if chro == "chrM" else lengths[chro])
        f.write("r%d\t0\t%s\t%d\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n" % (i, chro, pos))
    for k, (chro, s, e) in enumerate(exons[::7]):
        for pos in (s, e, e + 1):
            f.write("edge%d_%d\t16\t%s\t%d\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n" % (k, pos, chro, pos))
    f.write("u1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n")
    f.write("long\t0\tchr1\t500\t60\t3000M\t*\t0\t0\t%s\t%s\n" % ("A" * 3000, "I" * 3000))
