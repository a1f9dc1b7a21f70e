#!/usr/bin/env python3
"""Checks the detection-call tables against bedtools makewindows, nuc and
intersect.

Usage: check_detection_call.py DIR BIN_SIZE STEM
In DIR: the bins are bedtools makewindows of intergenic.txt cut to whole
bins; bins and exons keep only those whose N bases are at most 30%; their
N, G/C and A/T counts are bedtools nuc's over genome.fa; the read counts of
STEM's two tables are bedtools intersect -c of the reads' leftmost bases
(chromosomes chr1-22, X and Y only).
"""
import os
import subprocess
import sys

d, size, stem = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.chdir(d)


def run(args, text=None):
    return subprocess.run(args, input=text, check=True, capture_output=True, text=True).stdout


regions = "".join("%s\t%d\t%s\n" % (c, int(s) - 1, e) for c, s, e in (l.split() for l in open("intergenic.txt")))
windows = run(["bedtools", "makewindows", "-b", "-", "-w", str(size)], regions)
bins = [l for l in windows.splitlines() if int(l.split("\t")[2]) - int(l.split("\t")[1]) == size]
exons = [l.split() for l in open("exons.txt")]
exon_bed = ["%s\t%d\t%s\t%s" % (c, int(s) - 1, e, g) for g, c, s, e in exons]


def nuc(bed_lines):
    out = run(["bedtools", "nuc", "-fi", "genome.fa", "-bed", "-"], "\n".join(bed_lines) + "\n")
    rows = []
    for l in out.splitlines()[1:]:
        f = l.split("\t")
        k = len(f) - 9  # the bed columns
        a, c, g, t, n = (int(x) for x in f[k + 2:k + 7])
        rows.append((f[:k], n, c + g, a + t))
    return rows


counted = {"chr%d" % i for i in range(1, 23)} | {"chrX", "chrY"}
reads = []
for l in open("reads.sam"):
    if l.startswith("@"):
        continue
    f = l.split("\t")
    if f[2].startswith("*") or f[2] not in counted:
        continue
    reads.append("%s\t%d\t%s\n" % (f[2], int(f[3]) - 1, f[3]))
with open("reads.bed", "w") as r:
    r.write("".join(reads))


def intersect(bed_lines):
    out = run(["bedtools", "intersect", "-c", "-a", "-", "-b", "reads.bed"], "\n".join(bed_lines) + "\n")
    return [int(l.split("\t")[-1]) for l in out.splitlines()]


def kept(rows):
    return [r for r in rows if r[1] / (int(r[0][2]) - int(r[0][1])) <= 0.3]


want_bins = ["%s\t%d\t%s\t%d\t%d\t%d" % (b[0], int(b[1]) + 1, b[2], n, gc, at) for b, n, gc, at in kept(nuc(bins))]
got_bins = open("binned_integenic_region_GC.txt").read().splitlines()
if got_bins != want_bins:
    sys.exit("bins: %d rows, want %d; first differences %s" % (len(got_bins), len(want_bins),
             [(a, b) for a, b in zip(got_bins, want_bins) if a != b][:3]))
exon_rows = kept(nuc(exon_bed))
want_exons = ["%s\t%s\t%d\t%s\t%d\t%d\t%d" % (e[3], e[0], int(e[1]) + 1, e[2], n, gc, at) for e, n, gc, at in exon_rows]
got_exons = open("exon_GC.txt").read().splitlines()
if got_exons != want_exons:
    sys.exit("exons: %d rows, want %d; first differences %s" % (len(got_exons), len(want_exons),
             [(a, b) for a, b in zip(got_exons, want_exons) if a != b][:3]))
if len(exon_rows) == len(exons):
    sys.exit("no exon was N-rich enough to be dropped")
exon_reads = intersect(["%s\t%d\t%s" % (e[0], int(e[1]) - 1, e[2]) for e in (l.split("\t")[1:4] for l in got_exons)])
bin_reads = intersect(["%s\t%d\t%s" % (b[0], int(b[1]) - 1, b[2]) for b in (l.split("\t") for l in got_bins)])
m_exons = open(stem + "_mapping_exon_GC.txt").read().splitlines()
m_bins = open(stem + "_mapping_binned_integenic_region_GC.txt").read().splitlines()
if m_exons[0] != "entrezid\tchr\tchr_start\tchr_stop\tnnum\tgcnum\tatnum\tnreads":
    sys.exit("exon header")
if m_bins[0] != "chr\tchr_start\tchr_stop\tnnum\tgcnum\tatnum\tnreads":
    sys.exit("bin header")
if m_exons[1:] != ["%s\t%d" % (a, n) for a, n in zip(got_exons, exon_reads)]:
    sys.exit("exon read counts differ from bedtools intersect")
if m_bins[1:] != ["%s\t%d" % (a, n) for a, n in zip(got_bins, bin_reads)]:
    sys.exit("bin read counts differ from bedtools intersect")
print("bins=%d exons=%d reads=%d" % (len(got_bins), len(got_exons), sum(exon_reads) + sum(bin_reads)))
