#!/usr/bin/env python3
"""Writes a paired SAM file whose mates stand far apart (fixed seed).

Usage: make_unsorted_pairs.py OUT.sam PAIRS
All first mates come first in a shuffled order, then all second mates in
another order, so mates are about PAIRS lines apart; the pair "farpair" stands
exactly 10,000 lines apart.  Every tenth pair also
has a secondary alignment (same positions, HI:i:2), every 50th pair loses
its second mate and every 70th its first mate.
"""
import random
import sys


def main():
    out, pairs = sys.argv[1], int(sys.argv[2])
    rng = random.Random(20261221)
    firsts, seconds = [], []
    for i in range(pairs):
        name = "pair%06d" % i
        suffix1, suffix2 = ("/1", "/2") if i % 3 == 0 else ("", "")
        p1 = rng.randint(1, 90000)
        p2 = p1 + rng.randint(50, 500)
        seq = "".join(rng.choice("ACGT") for _ in range(20))
        hits = [1, 2] if i % 10 == 0 else [1]
        for hi in hits:
            f1 = 99 if hi == 1 else 99 | 0x100
            f2 = 147 if hi == 1 else 147 | 0x100
            tags = "\tNH:i:%d\tHI:i:%d" % (len(hits), hi)
            r1 = "%s%s\t%d\tchr1\t%d\t60\t20M\t=\t%d\t%d\t%s\t%s%s" % (
                name, suffix1, f1, p1, p2, p2 - p1 + 20, seq, "I" * 20, tags)
            r2 = "%s%s\t%d\tchr1\t%d\t60\t20M\t=\t%d\t%d\t%s\t%s%s" % (
                name, suffix2, f2, p2, p1, -(p2 - p1 + 20), seq, "5" * 20, tags)
            if i % 70 != 5:
                firsts.append(r1)
            if i % 50 != 7:
                seconds.append(r2)
    rng.shuffle(firsts)
    rng.shuffle(seconds)
    lines = firsts + seconds
    # One pair exactly 10,000 lines apart, the first mate on the first line.
    lines.insert(0, "farpair/1\t67\tchr1\t500\t60\t4M\t=\t900\t404\tACGT\tIIII")
    lines.insert(min(10001, len(lines)), "farpair/2\t131\tchr1\t900\t60\t4M\t=\t500\t-404\tTTTT\tIIII")
    with open(out, "w") as f:
        f.write("@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:100000\n")
        for line in lines:
            f.write(line + "\n")


if __name__ == "__main__":
    main()
