#!/usr/bin/env python3
"""Writes a GTF annotation for the annotation tools (fixed seed).

Usage: tools_make_gtf.py OUT.gtf [--genes N] [--seed S]
Genes have one to four transcripts whose exons overlap, touch (an exon
starting one base after another's end), nest or stand a base apart; some
genes have exons on both strands or on two chromosomes; CDS and gene rows
and comments are mixed in; gene names sort differently as bytes and as
numbers (G10 before G2).
"""
import argparse
import random

ap = argparse.ArgumentParser()
ap.add_argument("out")
ap.add_argument("--genes", type=int, default=400)
ap.add_argument("--seed", type=int, default=17)
ap.add_argument("--span", type=int, default=900000, help="genes start below this position")
a = ap.parse_args()
rng = random.Random(a.seed)
rows = ["#!genome-build test", "#!comment line"]
for g in range(a.genes):
    gene = "G%d" % g
    chroms = ["chr%d" % rng.randint(1, 3)]
    if rng.random() < 0.1:
        chroms.append("chrX")
    base = rng.randint(1, a.span)
    strand = rng.choice("+-")
    rows.append("\t".join([chroms[0], "src", "gene", str(base), str(base + 5000), ".", strand, ".",
                           'gene_id "%s";' % gene]))
    for t in range(rng.randint(1, 4)):
        tid = "%s.t%d" % (gene, t)
        pos = base + rng.randint(0, 200)
        for e in range(rng.randint(1, 5)):
            length = rng.randint(1, 300)
            s = pos
            kind = rng.random()
            chrom = rng.choice(chroms)
            st = strand if rng.random() > 0.08 else ("-" if strand == "+" else "+")
            rows.append("\t".join([chrom, "src", "exon", str(s), str(s + length - 1), ".", st, ".",
                                   'gene_id "%s"; transcript_id "%s"; exon_number %d;' % (gene, tid, e + 1)]))
            if kind < 0.15:  # a touching exon
                rows.append("\t".join([chrom, "src", "exon", str(s + length), str(s + length + 20), ".", st, ".",
                                       'gene_id "%s"; transcript_id "%s";' % (gene, tid)]))
            elif kind < 0.25:  # a nested one
                rows.append("\t".join([chrom, "src", "exon", str(s + 1), str(s + max(1, length // 2)), ".", st, ".",
                                       'gene_id "%s"; transcript_id "%s";' % (gene, tid)]))
            elif kind < 0.32:  # one a base apart
                rows.append("\t".join([chrom, "src", "exon", str(s + length + 1), str(s + length + 9), ".", st, ".",
                                       'gene_id "%s"; transcript_id "%s";' % (gene, tid)]))
            if rng.random() < 0.3:
                rows.append("\t".join([chrom, "src", "CDS", str(s), str(s + length - 1), ".", st, "0",
                                       'gene_id "%s"; transcript_id "%s";' % (gene, tid)]))
            pos += length + rng.randint(-50, 700)
            if pos < 1:
                pos = 1
body = rows[2:]
rng.shuffle(body)
with open(a.out, "w") as f:
    f.write("\n".join(rows[:2] + body) + "\n")
