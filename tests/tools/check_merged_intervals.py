#!/usr/bin/env python3
"""Checks merged intervals against `bedtools merge -s`, per gene.

Usage:
  check_merged_intervals.py plovena ANNOTATION.gtf OUT.saf
      every exon row's gene, chromosome and strand group, merged by bedtools
      (overlapping and touching intervals join), must equal the SAF rows;
      the rows are ordered by the bytes of "gene\\tchr\\tstrand", then start.
  check_merged_intervals.py exons RECORDS.txt EXONS.txt GENES.txt sorted|any
      the records (chr start end strand gene) merged per gene and chromosome
      by bedtools must equal the exon rows (sorted input: row for row in the
      order of first appearance; any order: the same bases per gene and
      chromosome); the gene rows are the first start and last end.
"""
import collections
import subprocess
import sys


def bedtools_merge(groups):
    """groups: key -> list of (start, end) 1-based inclusive, one strand."""
    lines = []
    keys = sorted(groups)
    index = {k: i for i, k in enumerate(keys)}
    for k, ivs in groups.items():
        for s, e in ivs:
            lines.append("g%06d\t%d\t%d\t.\t0\t+\n" % (index[k], s - 1, e))
    bed = subprocess.run(["bedtools", "sort"], input="".join(lines), check=True, capture_output=True, text=True).stdout
    out = subprocess.run(["bedtools", "merge", "-s", "-c", "6", "-o", "distinct"], input=bed, check=True,
                         capture_output=True, text=True).stdout
    merged = collections.defaultdict(list)
    for line in out.splitlines():
        f = line.split("\t")
        merged[keys[int(f[0][1:])]].append((int(f[1]) + 1, int(f[2])))
    return merged


def plovena(gtf, saf):
    groups = collections.defaultdict(list)
    for line in open(gtf):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        if len(f) < 9 or f[2] != "exon":
            continue
        gene = f[8].split('gene_id "')[1].split('"')[0]
        groups[(gene, f[0], f[6])].append((int(f[3]), int(f[4])))
    merged = bedtools_merge(groups)
    want = []
    for key in sorted(groups, key=lambda k: "\t".join(k).encode()):
        for s, e in sorted(merged[key]):
            want.append("%s\t%s\t%d\t%d\t%s" % (key[0], key[1], s, e, key[2]))
    got = open(saf).read().splitlines()
    if got[0] != "GeneID\tChr\tStart\tEnd\tStrand":
        sys.exit("bad header %r" % got[0])
    if got[1:] != want:
        diff = [(a, b) for a, b in zip(got[1:], want) if a != b][:3]
        sys.exit("%d rows, want %d; first differences %s" % (len(got) - 1, len(want), diff))
    print("rows=%d" % len(want))


def exons(records, exon_out, gene_out, mode):
    groups = collections.defaultdict(list)
    order = []
    for line in open(records):
        chro, s, e, strand, gene = line.split()
        key = (int(gene), chro)
        if key not in groups:
            order.append(key)
        groups[key].append((int(s), int(e)))
    merged = bedtools_merge(groups)
    rows = collections.defaultdict(list)
    got_order = []
    for line in open(exon_out):
        g, c, s, e = line.split("\t")
        key = (int(g), c)
        if key not in rows:
            got_order.append(key)
        rows[key].append((int(s), int(e)))
    genes_by_first = {}
    for key in order:
        genes_by_first.setdefault(key[0], len(genes_by_first))
    want_order = sorted(order, key=lambda k: genes_by_first[k[0]])
    if got_order != want_order:
        sys.exit("groups come in another order")
    for key in order:
        if mode == "sorted":
            if rows[key] != merged[key]:
                sys.exit("gene %s on %s: %s, bedtools %s" % (key[0], key[1], rows[key][:4], merged[key][:4]))
        else:
            bases = set()
            for s, e in rows[key]:
                bases.update(range(s, e + 1))
            want = set()
            for s, e in merged[key]:
                want.update(range(s, e + 1))
            if bases != want:
                sys.exit("gene %s on %s covers other bases" % key)
    spans = [l.rstrip("\n") for l in open(gene_out)]
    want_spans = ["%d\t%s\t%d\t%d" % (k[0], k[1], rows[k][0][0], rows[k][-1][1]) for k in want_order]
    if spans != want_spans:
        sys.exit("gene rows differ")
    print("groups=%d" % len(order))


if sys.argv[1] == "plovena":
    plovena(sys.argv[2], sys.argv[3])
else:
    exons(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
