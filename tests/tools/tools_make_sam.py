#!/usr/bin/env python3
"""Writes a shuffled SAM file for the auxiliary-tool tests (fixed seed).

Usage: tools_make_sam.py OUT.sam [--pairs N] [--singles N] [--seed S] [--slash]
Holds complete pairs (some with a secondary alignment flagged 0x100, some
with one mate unmapped, some not properly paired), pairs with both mates
unmapped, orphans of either mate, single-end reads on both strands, spliced
and clipped CIGARs, QUAL "*" on some records, and a group of reads sharing
one start position (10 or more per group) on chr2.
"""
import argparse
import random

ap = argparse.ArgumentParser()
ap.add_argument("out")
ap.add_argument("--pairs", type=int, default=1500)
ap.add_argument("--singles", type=int, default=500)
ap.add_argument("--seed", type=int, default=11)
ap.add_argument("--slash", action="store_true", help="mates named NAME/1 and NAME/2")
a = ap.parse_args()
rng = random.Random(a.seed)
contigs = [("chr1", 200000), ("chr2", 100000), ("chrM", 16000)]
recs = []


def seq(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def qual(n):
    return "".join(chr(33 + rng.randint(2, 40)) for _ in range(n))


def cigar():
    return rng.choice(["50M", "50M", "10S40M", "20M100N30M", "45M5S", "25M2D25M"])


def rec(name, flag, rname, pos, mapq, cig, rnext, pnext, tlen, tags=(), star_qual=False):
    s = seq(50)
    q = "*" if star_qual else qual(50)
    return "\t".join([name, str(flag), rname, str(pos), str(mapq), cig, rnext, str(pnext), str(tlen), s, q] + list(tags))


for i in range(a.pairs):
    name = "p%06d" % i
    n1, n2 = (name + "/1", name + "/2") if a.slash else (name, name)
    chro, length = rng.choice(contigs[:2])
    p1 = rng.randint(1, length - 1000)
    p2 = p1 + rng.randint(0, 400)
    kind = rng.random()
    proper = 2 if rng.random() < 0.8 else 0
    rev = rng.random() < 0.5
    f1 = 1 | 0x40 | proper | (0x10 if rev else 0x20)
    f2 = 1 | 0x80 | proper | (0x20 if rev else 0x10)
    t = p2 + 50 - p1
    mq = rng.choice([0, 1, 30, 60])
    sq = rng.random() < 0.05
    if kind < 0.08:  # both unmapped
        recs.append(rec(n1, 77, "*", 0, 0, "*", "*", 0, 0, star_qual=sq))
        recs.append(rec(n2, 141, "*", 0, 0, "*", "*", 0, 0))
    elif kind < 0.16:  # second mate unmapped, placed beside the first
        recs.append(rec(n1, (f1 & ~2 & ~0x20) | 8, chro, p1, mq, cigar(), "=", p1, 0))
        recs.append(rec(n2, (f2 & ~2 & ~0x10) | 4, chro, p1, 0, "*", "=", p1, 0))
    elif kind < 0.20:  # orphan first mate
        recs.append(rec(n1, f1, chro, p1, mq, cigar(), "=", p2, t))
    elif kind < 0.24:  # orphan second mate
        recs.append(rec(n2, f2, chro, p2, mq, cigar(), "=", p1, -t))
    else:
        recs.append(rec(n1, f1, chro, p1, mq, cigar(), "=", p2, t, ["NH:i:1"], star_qual=sq))
        recs.append(rec(n2, f2, chro, p2, mq, cigar(), "=", p1, -t, ["NH:i:1"]))
        if kind > 0.93:  # a secondary alignment of both mates elsewhere
            q1 = rng.randint(1, 100000)
            recs.append(rec(n1, f1 | 0x100, "chr1", q1, 0, "50M", "=", q1 + 100, 150, ["NH:i:2", "HI:i:2"]))
            recs.append(rec(n2, f2 | 0x100, "chr1", q1 + 100, 0, "50M", "=", q1, -150, ["NH:i:2", "HI:i:2"]))
for i in range(a.singles):
    chro, length = rng.choice(contigs)
    if rng.random() < 0.05:
        recs.append(rec("s%06d" % i, 4, "*", 0, 0, "*", "*", 0, 0))
    else:
        recs.append(rec("s%06d" % i, rng.choice([0, 16]), chro, rng.randint(1, length - 100), rng.choice([0, 10, 60]),
                        cigar(), "*", 0, 0, star_qual=rng.random() < 0.05))
# Crowded start positions: groups of 9 to 14 reads at one position.
for g in range(12):
    pos = 5000 + g * 3000
    for k in range(9 + g % 6):
        recs.append(rec("d%02d_%02d" % (g, k), rng.choice([0, 16]), "chr2", pos, 60, "50M", "*", 0, 0))
rng.shuffle(recs)
with open(a.out, "w") as f:
    f.write("@HD\tVN:1.6\tSO:unsorted\n")
    for n, l in contigs:
        f.write("@SQ\tSN:%s\tLN:%d\n" % (n, l))
    f.write("@PG\tID:gen\tPN:tools_make_sam\n")
    for r in recs:
        f.write(r + "\n")
