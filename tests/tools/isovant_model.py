#!/usr/bin/env python3
"""Checks isovant output against a set model of exonic bases.

Usage: isovant_model.py ANNOTATION.gtf OUT.txt [FEATURE]
A transcript's bases are the (chromosome, strand, position) triples of its
exons; Unique_Bases counts those no other transcript of its gene has,
All_Bases counts them all.  Every transcript appears once, the transcripts
of a gene together in order of first appearance.
"""
import collections
import sys

gtf, out = sys.argv[1], sys.argv[2]
feature = sys.argv[3] if len(sys.argv) > 3 else "exon"
bases = collections.defaultdict(lambda: collections.defaultdict(set))
order = collections.defaultdict(list)
for line in open(gtf):
    if line.startswith("#"):
        continue
    f = line.rstrip("\n").split("\t")
    if len(f) < 9 or f[2] != feature:
        continue
    gene = f[8].split('gene_id "')[1].split('"')[0]
    tid = f[8].split('transcript_id "')[1].split('"')[0]
    if tid not in bases[gene]:
        order[gene].append(tid)
    bases[gene][tid].update((f[0], f[6], p) for p in range(int(f[3]), int(f[4]) + 1))
want = {}
for gene, ts in bases.items():
    for tid, b in ts.items():
        others = set()
        for t2, b2 in ts.items():
            if t2 != tid:
                others |= b2
        want[(gene, tid)] = (len(b - others), len(b))
lines = open(out).read().splitlines()
if lines[0] != "Gene_ID\tTranscript_ID\tUnique_Bases\tAll_Bases":
    sys.exit("bad header")
got = {}
got_order = collections.defaultdict(list)
for l in lines[1:]:
    g, t, u, a = l.split("\t")
    got[(g, t)] = (int(u), int(a))
    got_order[g].append(t)
if got != want:
    bad = [k for k in set(got) | set(want) if got.get(k) != want.get(k)][:3]
    sys.exit("%d transcripts differ, e.g. %s" % (len(bad), [(k, got.get(k), want.get(k)) for k in bad]))
if dict(got_order) != dict(order):
    sys.exit("transcripts of a gene out of order")
print("transcripts=%d" % len(want))
