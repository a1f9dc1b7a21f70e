#!/usr/bin/env python3
"""Expected output of ventrola: the quality strings of the reads, then the
evenly spaced sample, one line of scores per read.

Usage: ventrola_model.py INPUT fastq|gzfastq|sam|bam first|second|both N OFFSET
Reads are FASTQ records (4 non-empty lines), or primary SAM/BAM records of
the chosen end with QUAL reversed for reverse-strand records.  The step is
(reads - 0.1) / N, or exactly 1 when there are no more reads than wanted;
read i is taken when the running mark minus 1e-10 is at most i.
"""
import gzip
import subprocess
import sys


def quals(path, kind, end):
    if kind in ("fastq", "gzfastq"):
        opener = gzip.open if kind == "gzfastq" else open
        with opener(path, "rt") as f:
            lines = [l.rstrip("\n") for l in f if l.rstrip("\n")]
        return [lines[i + 3] for i in range(0, len(lines) - 3, 4)]
    text = subprocess.run(["samtools", "view", path], check=True, capture_output=True, text=True).stdout
    out = []
    for line in text.splitlines():
        f = line.split("\t")
        if len(f) < 11:
            continue
        flag = int(f[1])
        if flag & 0x100 or (end == "first" and flag & 0x80) or (end == "second" and not flag & 0x80):
            continue
        out.append(f[10][::-1] if flag & 0x10 else f[10])
    return out


def main():
    path, kind, end, wanted, offset = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    qs = quals(path, kind, end)
    if not qs:
        return
    step = (len(qs) - 0.1) / wanted
    if step <= 1.000000000001:
        step = 1.0
    mark = 0.0
    for i, q in enumerate(qs):
        if mark - 0.0000000001 <= i:
            if q:
                print(",".join(str(ord(ch) - offset) for ch in q))
            mark += step


main()
