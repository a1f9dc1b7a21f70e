#!/usr/bin/env python3
"""Expected sequence lines and composition table of a FASTQ file.

Usage: base_composition_model.py IN.fastq SEQ_OUT TABLE_OUT
SEQ_OUT: the sequence line of every four-line record, cut at the first
blank.  TABLE_OUT: "A,T,G,C,N", the overall shares (class count / length
of the last line / lines) and one row of shares per position of the last
line's length (counts of the first 1,000 positions / lines), from
collections.Counter over the sequence lines.
"""
import collections
import sys

fastq, seq_out, table_out = sys.argv[1:4]
lines = open(fastq).read().split("\n")
seqs = []
i = 0
while i < len(lines):
    if lines[i].startswith("@") and i + 1 < len(lines):
        seqs.append(lines[i + 1].split(" ")[0])
        i += 4
    else:
        i += 1
with open(seq_out, "w") as f:
    f.write("".join(s + "\n" for s in seqs))


def cls(c):
    return {"A": 0, "T": 1, "G": 2, "C": 3}.get(c.upper(), 4)


total = collections.Counter()
per_pos = collections.defaultdict(collections.Counter)
for s in seqs:
    total.update(cls(c) for c in s)
    for p, c in enumerate(s[:1000]):
        per_pos[p][cls(c)] += 1
L, R = (len(seqs[-1]), len(seqs)) if seqs else (0, 0)
rows = ["A,T,G,C,N"]
rows.append(",".join("%2.4f" % (total[k] / L / R if L and R else 0.0) for k in range(5)))
for p in range(min(L, 1000)):
    rows.append(",".join("%2.4f" % (per_pos[p][k] / R) for k in range(5)))
with open(table_out, "w") as f:
    f.write("\n".join(rows) + "\n")
