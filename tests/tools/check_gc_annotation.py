#!/usr/bin/env python3
"""Checks the GC annotation builder against bedtools merge, complement and nuc.

Usage: check_gc_annotation.py GENOME.fa ANNOTATION.gtf OUT
Each feature row carries its gene's G/C bases over A/C/G/T bases of the
gene's merged exons (bedtools merge, then nuc).  The bins are the stretches
outside the merged gene spans of every sequence with features (bedtools
complement), cut into 2,000-base bins from their start with the last bin
taking the rest when fewer than 4,000 bases remain; their fractions are nuc's.
"""
import collections
import subprocess
import sys

genome, gtf, out = sys.argv[1:4]


def run(args, text=None):
    return subprocess.run(args, input=text, check=True, capture_output=True, text=True).stdout


lengths = collections.OrderedDict()
name = None
for l in open(genome):
    if l.startswith(">"):
        name = l[1:].strip()
        lengths[name] = 0
    else:
        lengths[name] += len(l.strip())
feats = []
for l in open(gtf):
    f = l.rstrip("\n").split("\t")
    if l.startswith("#") or len(f) < 9 or f[2] != "exon":
        continue
    feats.append((f[8].split('gene_id "')[1].split('"')[0], f[0], int(f[3]), int(f[4]), f[6]))


def nuc(bed):
    rows = run(["bedtools", "nuc", "-fi", genome, "-bed", "-"], bed).splitlines()[1:]
    res = []
    for r in rows:
        x = r.split("\t")
        a, c, g, t = (int(v) for v in x[-7:-3])
        res.append((x, c + g, a + c + g + t))
    return res


bed = "".join("%s\t%d\t%d\t%s\n" % (c, s - 1, e, g) for g, c, s, e, _ in feats)
by_gene = run(["bedtools", "merge", "-c", "4", "-o", "distinct"],
              run(["bedtools", "sort"], "".join("%s|%s\t%d\t%d\t%s\n" % (g, c, s - 1, e, c) for g, c, s, e, _ in feats)))
gc = collections.Counter()
alln = collections.Counter()
merged = "".join("%s\t%s\t%s\t%s\n" % (x.split("\t")[3], x.split("\t")[1], x.split("\t")[2], x.split("\t")[0].split("|")[0])
                 for x in by_gene.splitlines())
for x, g_c, n in nuc(merged):
    gc[x[3]] += g_c
    alln[x[3]] += n
want = ["GeneID\tChr\tStart\tEnd\tStrand\tGCfraction"]
for g, c, s, e, st in feats:
    want.append("%s\t%s\t%d\t%d\t%s\t%s" % (g, c, s, e, st, "%.5f" % (gc[g] / alln[g]) if alln[g] else "nan"))
got = open(out).read().splitlines()
if got != want:
    sys.exit("feature rows differ: %s" % [(a, b) for a, b in zip(got, want) if a != b][:3])
spans = collections.defaultdict(lambda: [1 << 60, 0])
for g, c, s, e, _ in feats:
    sp = spans[(c, g)]
    sp[0], sp[1] = min(sp[0], s), max(sp[1], e)
with open(out + ".genome", "w") as f:
    f.write("".join("%s\t%d\n" % kv for kv in lengths.items()))
span_bed = run(["bedtools", "sort", "-g", out + ".genome"],
               "".join("%s\t%d\t%d\n" % (c, s - 1, e) for (c, g), (s, e) in spans.items() if c in lengths))
stretches = run(["bedtools", "complement", "-i", "-", "-g", out + ".genome"], span_bed)
with_feats = {c for _, c, _, _, _ in feats}
bins = []
for l in stretches.splitlines():
    c, s, e = l.split("\t")
    if c not in with_feats:
        continue
    s, e = int(s) + 1, int(e)
    while s <= e:
        end = e if e - s + 1 < 4000 else s + 1999
        bins.append((c, s, end))
        s = end + 1
order = {c: i for i, c in enumerate(lengths)}
bins.sort(key=lambda b: (order[b[0]], b[1]))
rows = nuc("".join("%s\t%d\t%d\n" % (c, s - 1, e) for c, s, e in bins))
want_bins = ["GeneID\tChr\tStart\tEnd\tStrand\tGCfraction"]
for k, ((c, s, e), (_, g_c, n)) in enumerate(zip(bins, rows), 1):
    want_bins.append("_fill_bin_%07d\t%s\t%d\t%d\t+\t%s" % (k, c, s, e, "%.5f" % (g_c / n) if n else "nan"))
got_bins = open(out + "-bins").read().splitlines()
if got_bins != want_bins:
    sys.exit("bins differ: %d vs %d, %s" % (len(got_bins), len(want_bins),
             [(a, b) for a, b in zip(got_bins, want_bins) if a != b][:3]))
print("features=%d bins=%d" % (len(feats), len(bins)))
