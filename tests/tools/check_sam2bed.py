#!/usr/bin/env python3
"""Checks sam2bed output against `bedtools bamtobed` and the fixed-length rule.

Usage: check_sam2bed.py INPUT.sam INPUT.bam OUT.bed READ_LENGTH
Every SAM line whose RNAME is not "*" gives one BED line, in input order.
For mapped records, chromosome, start, MAPQ and strand equal bamtobed's
columns 1, 2, 5 and 6; for every line the end is start + READ_LENGTH.
"""
import subprocess
import sys

sam, bam, bed, length = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
peer = subprocess.run(["bedtools", "bamtobed", "-i", bam], check=True, capture_output=True, text=True).stdout
peer = [l.split("\t") for l in peer.splitlines()]
got = [l.rstrip("\n").split("\t") for l in open(bed)]
records = [l.split("\t") for l in open(sam).read().splitlines() if l and not l.startswith("@")]
want = [r for r in records if not r[2].startswith("*")]
if len(got) != len(want):
    sys.exit("%d BED lines for %d placed records" % (len(got), len(want)))
k = 0
for r, g in zip(want, got):
    start = int(r[3]) - 1
    strand = "-" if int(r[1]) & 16 else "+"
    if g != [r[2], str(start), str(start + length), ".", str(int(r[4])), strand]:
        sys.exit("line for %s is %s" % (r[0], g))
    if not int(r[1]) & 4:
        p = peer[k]
        k += 1
        if [p[0], p[1], p[4], p[5]] != [g[0], g[1], g[4], g[5]]:
            sys.exit("bamtobed says %s, sam2bed %s" % (p, g))
if k != len(peer):
    sys.exit("bamtobed has %d lines, %d matched" % (len(peer), k))
print("lines=%d peer=%d" % (len(got), k))
