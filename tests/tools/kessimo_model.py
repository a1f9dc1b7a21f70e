#!/usr/bin/env python3
"""Expected output of kessimo: the input without the reads that start at a
position holding at least CUTOFF read starts.

Usage: kessimo_model.py IN.sam CUTOFF > OUT.sam
Header lines ("@") are copied; blank lines are dropped.  Every other line
is a record; a record
counts as a start (and can be removed) when it has 11 columns, FLAG lacks
0x4, it is not a paired read with a template length of 0 or above 500,000,
its chromosome is an @SQ chromosome, 1 <= POS <= its length, and its QUAL
is "*" or as long as its SEQ.  Everything else is copied as it is.
"""
import collections
import sys

path, cutoff = sys.argv[1], int(sys.argv[2])
lengths = {}
lines = open(path, "rb").read().split(b"\n")
if lines and lines[-1] == b"":
    lines.pop()
starts = []
for line in lines:
    if line.startswith(b"@"):
        if line.startswith(b"@SQ\t"):
            f = line.split(b"\t")
            lengths.setdefault(f[1][3:], int(f[2][3:]))
        starts.append(None)
        continue
    f = line.split(b"\t")
    start = None
    if len(f) >= 11:
        flag, pos, tlen = int(f[1]), int(f[3]), abs(int(f[8]))
        ok = not flag & 4 and not (flag & 1 and (tlen == 0 or tlen > 500000))
        ok = ok and f[2] in lengths and 1 <= pos <= lengths[f[2]]
        ok = ok and (len(f[10]) <= 1 or len(f[10]) == len(f[9]))
        if ok:
            start = (f[2], pos)
    starts.append(start)
count = collections.Counter(s for s in starts if s)
out = sys.stdout.buffer
for line, s in zip(lines, starts):
    if line in (b"", b"\r"):
        continue
    if s is None or count[s] < cutoff:
        out.write(line + b"\n")
