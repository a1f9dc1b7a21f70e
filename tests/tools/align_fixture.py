#!/usr/bin/env python3
"""Seeded fixtures for the short-read aligners' end-to-end tests.

  reference OUT.fa --seed S [--length N] [--genome G.fa.gz --start P]
      A reference: a cut of LENGTH bases from a real genome when one is
      given, else random chromosomes with diverged interspersed repeats and
      microsatellites, so that not every read is unique.
  reads REF.fa PREFIX --pairs N --seed S
      dwgsim read pairs of 100 bases with errors, SNPs and indels; writes
      PREFIX_1.fq, PREFIX_2.fq (plain) and PREFIX_1.fq.gz, PREFIX_2.fq.gz.
      The truth is in the read names.
  duplicated OUT.fa PREFIX --seed S
      A reference holding one 3,000-base segment exactly twice, and exact
      pairs from inside that segment (PREFIX_1.fq, PREFIX_2.fq).
"""
import argparse
import gzip
import os
import random
import shutil
import subprocess
import sys
import tempfile

COMP = str.maketrans('ACGT', 'TGCA')


def write_fasta(path, chroms):
    with open(path, 'w') as f:
        for name, seq in chroms:
            f.write('>%s\n' % name)
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + '\n')


def random_seq(rng, n):
    return ''.join(rng.choices('ACGT', k=n))


def mutate(rng, seq, rate):
    return ''.join(rng.choice('ACGT'.replace(b, '')) if rng.random() < rate else b for b in seq)


def random_genome(rng, length):
    # Three chromosomes of unequal size; one 300-base element copied about
    # every 20 kb at 3-8 % divergence, and short tandem repeats.
    sizes = [length // 2, length * 3 // 10, length - length // 2 - length * 3 // 10]
    element = random_seq(rng, 300)
    chroms = []
    for k, size in enumerate(sizes):
        parts, made = [], 0
        while made < size:
            piece = random_seq(rng, rng.randint(15000, 25000))
            r = rng.random()
            if r < 0.6:
                piece += mutate(rng, element, rng.uniform(0.03, 0.08))
            elif r < 0.8:
                unit = random_seq(rng, rng.randint(1, 4))
                piece += unit * rng.randint(10, 30)
            parts.append(piece)
            made += len(piece)
        chroms.append(('chr%d' % (k + 1), ''.join(parts)[:size]))
    return chroms


def read_genome(path, start, length):
    opener = gzip.open if path.endswith('.gz') else open
    name, seq = None, []
    with opener(path, 'rt') as f:
        for line in f:
            if line.startswith('>'):
                if name is not None:
                    break
                name = line[1:].split()[0]
            else:
                seq.append(line.strip())
    s = ''.join(seq).upper()[start:start + length]
    return [(name, s)]


def cmd_reference(a):
    rng = random.Random(a.seed)
    chroms = read_genome(a.genome, a.start, a.length) if a.genome else random_genome(rng, a.length)
    write_fasta(a.out, chroms)


def cmd_reads(a):
    tmp = tempfile.mkdtemp(prefix='dwgsim-', dir=os.path.dirname(os.path.abspath(a.prefix)))
    try:
        sim = os.path.join(tmp, 'sim')
        subprocess.run(['dwgsim', '-N', str(a.pairs), '-1', '100', '-2', '100', '-e', str(a.error), '-E', str(a.error),
                        '-r', str(a.mutation), '-R', str(a.indel), '-y', '0', '-d', '300', '-s', '30',
                        '-z', str(a.seed), a.ref, sim], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for end in (1, 2):
            with gzip.open('%s.bwa.read%d.fastq.gz' % (sim, end), 'rb') as src:
                data = src.read()
            with open('%s_%d.fq' % (a.prefix, end), 'wb') as f:
                f.write(data)
            with gzip.open('%s_%d.fq.gz' % (a.prefix, end), 'wb', compresslevel=6) as f:
                f.write(data)
    finally:
        shutil.rmtree(tmp)


def cmd_duplicated(a):
    rng = random.Random(a.seed)
    seg = random_seq(rng, 3000)
    chroms = [('chrA', random_seq(rng, 40000) + seg + random_seq(rng, 40000)),
              ('chrB', random_seq(rng, 25000) + seg + random_seq(rng, 15000))]
    write_fasta(a.out, chroms)
    with open(a.prefix + '_1.fq', 'w') as f1, open(a.prefix + '_2.fq', 'w') as f2:
        for k, i in enumerate(range(100, 2500, 60)):
            r1 = seg[i:i + 100]
            r2 = seg[i + 250:i + 350].translate(COMP)[::-1]
            f1.write('@dup%d\n%s\n+\n%s\n' % (k, r1, 'I' * 100))
            f2.write('@dup%d\n%s\n+\n%s\n' % (k, r2, 'I' * 100))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest='cmd', required=True)
    r = sub.add_parser('reference')
    r.add_argument('out')
    r.add_argument('--seed', type=int, required=True)
    r.add_argument('--length', type=int, default=1000000)
    r.add_argument('--genome')
    r.add_argument('--start', type=int, default=0)
    r.set_defaults(fn=cmd_reference)
    s = sub.add_parser('reads')
    s.add_argument('ref')
    s.add_argument('prefix')
    s.add_argument('--pairs', type=int, required=True)
    s.add_argument('--seed', type=int, required=True)
    s.add_argument('--error', type=float, default=0.005)
    s.add_argument('--mutation', type=float, default=0.001)
    s.add_argument('--indel', type=float, default=0.15)
    s.set_defaults(fn=cmd_reads)
    d = sub.add_parser('duplicated')
    d.add_argument('out')
    d.add_argument('prefix')
    d.add_argument('--seed', type=int, required=True)
    d.set_defaults(fn=cmd_duplicated)
    a = p.parse_args()
    a.fn(a)


if __name__ == '__main__':
    sys.exit(main())
