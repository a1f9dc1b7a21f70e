#!/usr/bin/env python3
"""Simulates the demo's RNA-seq read pairs from the transcripts of genes.gtf.

    python3 examples/simulate_rnaseq.py [examples]

Reads genome.fa.gz and genes.gtf from the folder, gives every intron of
the annotation the canonical splice-site bases (GT...AG on the gene's
strand) and writes the genome back, then writes rnaseq_1.fq.gz and
rnaseq_2.fq.gz into the folder.  Seeded: the same files every run, and a
second run changes nothing (gzip without a time stamp).  Each gene gets an
expression level; a
fragment is drawn from one of its transcripts (spliced exons, reverse
complemented on the minus strand), 150 to 400 bases long, and read from
both ends in either orientation (an unstranded library).  A few fragments
come from introns and from between genes, as in real libraries.  Qualities
are Phred+33, high at the start of a read and falling towards its end, with
a low stretch now and then; bases are miscalled at the rate their quality
says.  Read names hold the fragment's origin:
frag<N>_<transcript or intron or intergenic>_<chrom>_<first base, 1-based>.
"""
import gzip
import math
import os
import random
import sys

SEED = 23
PAIRS = 4000
READ_LENGTH = 100
FRAGMENT_MEAN, FRAGMENT_SD, FRAGMENT_MIN, FRAGMENT_MAX = 250, 45, 150, 400
INTRONIC, INTERGENIC = 0.04, 0.02
COMPLEMENT = str.maketrans("ACGTN", "TGCAN")


def revcomp(seq):
    return seq.translate(COMPLEMENT)[::-1]


def read_genome(path):
    genome, name, parts = {}, None, []
    with gzip.open(path, "rt") as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                if name:
                    genome[name] = "".join(parts).upper()
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line)
    if name:
        genome[name] = "".join(parts).upper()
    return genome


def read_transcripts(path):
    """transcript id -> (gene id, chromosome, strand, sorted exons)"""
    transcripts = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 9 or fields[2] != "exon":
                continue
            attrs = dict(a.strip().split(" ", 1) for a in fields[8].split(";") if a.strip())
            gene, tid = attrs["gene_id"].strip('"'), attrs["transcript_id"].strip('"')
            entry = transcripts.setdefault(tid, (gene, fields[0], fields[6], []))
            entry[3].append((int(fields[3]), int(fields[4])))
    for entry in transcripts.values():
        entry[3].sort()
    return transcripts


def introns_of(exons):
    return [(e1 + 1, s2 - 1) for (_, e1), (s2, _) in zip(exons, exons[1:]) if s2 - e1 > 1]


def plant_splice_sites(genome, transcripts):
    """Donor and acceptor bases at every annotated intron; on the minus
    strand they read CT...AC on the forward strand."""
    seqs = {c: list(s) for c, s in genome.items()}
    for gene, chrom, strand, exons in transcripts.values():
        donor, acceptor = ("GT", "AG") if strand == "+" else ("CT", "AC")
        for first, last in introns_of(exons):
            seqs[chrom][first - 1:first + 1] = donor
            seqs[chrom][last - 2:last] = acceptor
    return {c: "".join(s) for c, s in seqs.items()}


def write_genome(path, genome):
    with gzip.GzipFile(path, "wb", mtime=0) as out:
        for chrom, seq in genome.items():
            out.write((">%s\n" % chrom).encode())
            out.write("".join(seq[i:i + 60] + "\n" for i in range(0, len(seq), 60)).encode())


def fragment_length(rng, longest):
    while True:
        n = int(round(rng.gauss(FRAGMENT_MEAN, FRAGMENT_SD)))
        if FRAGMENT_MIN <= n <= min(FRAGMENT_MAX, longest):
            return n


def qualities(rng, length):
    """Phred scores of one read: about 37 at the start, about 25 at the end,
    with a stretch of low scores in some reads and a 2 ('#') tail in a few."""
    quals = []
    for i in range(length):
        mean = 37 - 12 * (i / length) ** 2
        quals.append(max(2, min(41, int(round(rng.gauss(mean, 3))))))
    if rng.random() < 0.15:
        start = rng.randrange(length)
        for i in range(start, min(length, start + rng.randint(3, 12))):
            quals[i] = rng.randint(2, 14)
    if rng.random() < 0.03:
        for i in range(length - rng.randint(5, 20), length):
            quals[i] = 2
    return quals


def sequence_read(rng, template):
    quals = qualities(rng, len(template))
    bases = []
    for base, q in zip(template, quals):
        if rng.random() < 10 ** (-q / 10):
            base = rng.choice([b for b in "ACGT" if b != base])
        bases.append(base)
    return "".join(bases), "".join(chr(q + 33) for q in quals)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(SEED)
    transcripts = read_transcripts(os.path.join(folder, "genes.gtf"))
    genome = plant_splice_sites(read_genome(os.path.join(folder, "genome.fa.gz")), transcripts)
    write_genome(os.path.join(folder, "genome.fa.gz"), genome)

    # Spliced transcript sequences and where each of their bases lies.
    spliced = {}
    for tid, (gene, chrom, strand, exons) in sorted(transcripts.items()):
        seq = "".join(genome[chrom][s - 1:e] for s, e in exons)
        positions = [p for s, e in exons for p in range(s, e + 1)]
        if strand == "-":
            seq, positions = revcomp(seq), positions[::-1]
        if len(seq) >= FRAGMENT_MIN:
            spliced[tid] = (gene, chrom, seq, positions)
    genes = sorted({v[0] for v in spliced.values()})
    # Expression levels spread over two orders of magnitude.
    level = {g: math.exp(rng.gauss(0, 1.2)) for g in genes}
    tids = sorted(spliced)
    weights = [level[spliced[t][0]] * rng.uniform(0.3, 1.0) for t in tids]

    # Stretches outside exons for the background fragments.
    introns, intergenic = [], []
    for tid, (gene, chrom, strand, exons) in sorted(transcripts.items()):
        for first, last in introns_of(exons):
            if last - first + 1 > FRAGMENT_MAX:
                introns.append((chrom, first, last))
    for chrom in sorted(genome):
        spans = sorted((min(s for s, _ in t[3]), max(e for _, e in t[3]))
                       for t in transcripts.values() if t[1] == chrom)
        at = 1
        for s, e in spans:
            if s - at > FRAGMENT_MAX + 200:
                intergenic.append((chrom, at + 100, s - 100))
            at = max(at, e + 1)
        if len(genome[chrom]) - at > FRAGMENT_MAX + 200:
            intergenic.append((chrom, at + 100, len(genome[chrom]) - 100))

    out1 = gzip.GzipFile(os.path.join(folder, "rnaseq_1.fq.gz"), "wb", mtime=0)
    out2 = gzip.GzipFile(os.path.join(folder, "rnaseq_2.fq.gz"), "wb", mtime=0)
    for n in range(PAIRS):
        draw = rng.random()
        if draw < INTRONIC + INTERGENIC:
            kind = "intron" if draw < INTRONIC else "intergenic"
            chrom, lo, hi = rng.choice(introns if kind == "intron" else intergenic)
            length = fragment_length(rng, hi - lo + 1)
            first = rng.randint(lo, hi - length + 1)
            fragment = genome[chrom][first - 1:first - 1 + length]
        else:
            kind = rng.choices(tids, weights)[0]
            _, chrom, seq, positions = spliced[kind]
            length = fragment_length(rng, len(seq))
            at = rng.randint(0, len(seq) - length)
            fragment = seq[at:at + length]
            first = min(positions[at], positions[at + length - 1])
        if rng.random() < 0.5:
            fragment = revcomp(fragment)
        name = "frag%04d_%s_%s_%d" % (n, kind, chrom, first)
        for out, template in ((out1, fragment[:READ_LENGTH]), (out2, revcomp(fragment)[:READ_LENGTH])):
            bases, quals = sequence_read(rng, template)
            out.write(("@%s\n%s\n+\n%s\n" % (name, bases, quals)).encode())
    out1.close()
    out2.close()


if __name__ == "__main__":
    main()
