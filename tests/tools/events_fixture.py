#!/usr/bin/env python3
"""Seeded fixtures for the aligners' event reports.

  events_fixture.py indels   OUTDIR [--min 1 --max 16 --count 150 --rate 0.002 --clean N]
  events_fixture.py splice   OUTDIR [--pairs N]
  events_fixture.py fusion   OUTDIR [--length 150000 --count 150]

Every fixture writes ref.fa (generated, or cut from --genome FASTA[.gz]),
r1.fq and r2.fq (100-base mates, seeded substitution errors; --rate sets
their rate for the indel reads) and its truth:
truth.vcf (planted indels, not normalised), truth.bed + genes.gtf (introns,
0-based half-open, strand in column 6) or truth.tsv (fusion breakends).
Read names carry where the fragment came from.  --clean N adds c1.fq and
c2.fq: N error-free pairs of the reference itself.
"""
import argparse, gzip, os, random

COMP = str.maketrans('ACGTN', 'TGCAN')


def rc(s):
    return s[::-1].translate(COMP)


def reference(rng, length, genome, skip):
    if not genome:
        return ''.join(rng.choice('ACGT') for _ in range(length))
    seq, total = [], 0
    opener = gzip.open if genome.endswith('.gz') else open
    with opener(genome, 'rt') as f:
        for line in f:
            if line.startswith('>'):
                if total:
                    break
                continue
            seq.append(line.strip().upper()); total += len(seq[-1])
            if total >= skip + length:
                break
    s = ''.join(seq)[skip:skip + length]
    return ''.join(c if c in 'ACGT' else rng.choice('ACGT') for c in s)


def write_fasta(path, chroms):
    with open(path, 'w') as o:
        for name, s in chroms:
            o.write('>%s\n' % name)
            for i in range(0, len(s), 60):
                o.write(s[i:i + 60] + '\n')


def noisy(rng, s, rate):
    # Gaps between errors are geometric: one draw per error, not per base.
    if rate <= 0:
        return s
    s, i = list(s), int(rng.expovariate(rate))
    while i < len(s):
        s[i] = rng.choice([b for b in 'ACGT' if b != s[i]])
        i += 1 + int(rng.expovariate(rate))
    return ''.join(s)


class Pairs:
    def __init__(self, outdir, rng, rate=0.002, prefix='r'):
        self.f1 = open(os.path.join(outdir, prefix + '1.fq'), 'w')
        self.f2 = open(os.path.join(outdir, prefix + '2.fq'), 'w')
        self.rng, self.rate, self.n = rng, rate, 0

    def add(self, src, frag):
        """One pair from fragment text frag; the mate ends 100 bases each."""
        a, b = noisy(self.rng, frag[:100], self.rate), noisy(self.rng, rc(frag[-100:]), self.rate)
        if self.rng.random() < 0.5:
            a, b = b, a
        name = 'p%d_%s' % (self.n, src)
        self.f1.write('@%s/1\n%s\n+\n%s\n' % (name, a, 'I' * 100))
        self.f2.write('@%s/2\n%s\n+\n%s\n' % (name, b, 'I' * 100))
        self.n += 1

    def close(self):
        self.f1.close(); self.f2.close()


def fixture_indels(a, rng):
    ref = reference(rng, a.length or 400000, a.genome, a.skip if a.skip >= 0 else 2000000)
    out, truth, last, pos = [], [], 0, 1000
    gap = max(a.max * 2 + 600, 1200)
    while pos < len(ref) - 2000 and len(truth) < a.count:
        n = rng.randint(a.min, a.max)
        out.append(ref[last:pos])
        if rng.random() < 0.5:
            truth.append((pos, ref[pos - 1:pos + n], ref[pos - 1])); last = pos + n
        else:
            ins = ''.join(rng.choice('ACGT') for _ in range(n))
            out.append(ins); truth.append((pos, ref[pos - 1], ref[pos - 1] + ins)); last = pos
        pos += gap + rng.randint(0, 300)
    out.append(ref[last:]); alt = ''.join(out)
    write_fasta(os.path.join(a.outdir, 'ref.fa'), [('chrT', ref)])
    with open(os.path.join(a.outdir, 'truth.vcf'), 'w') as o:
        o.write('##fileformat=VCFv4.2\n##contig=<ID=chrT,length=%d>\n' % len(ref))
        o.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n')
        for p, r, x in truth:
            o.write('chrT\t%d\t.\t%s\t%s\t.\t.\t.\n' % (p, r, x))
    pairs = Pairs(a.outdir, rng, a.rate)
    for _ in range(a.pairs or len(alt) * a.depth // 200):
        fl = rng.randint(250, 350); p = rng.randint(0, len(alt) - fl)
        pairs.add('alt%d' % p, alt[p:p + fl])
    pairs.close()
    if a.clean:
        clean = Pairs(a.outdir, rng, 0, 'c')
        for _ in range(a.clean):
            fl = rng.randint(250, 350); p = rng.randint(0, len(ref) - fl)
            clean.add('ref%d' % p, ref[p:p + fl])
        clean.close()


def fixture_splice(a, rng):
    ref = reference(rng, a.length or 600000, a.genome, a.skip if a.skip >= 0 else 3000000)
    genes, introns, pos, g = [], [], 2000, 0
    while pos < len(ref) - 12000:
        strand = rng.choice('+-')
        donor, acceptor = ('GT', 'AG') if strand == '+' else ('CT', 'AC')
        exons, start, nex = [], pos, rng.randint(2, 4)
        for k in range(nex):
            end = start + rng.randint(120, 300)
            if k < nex - 1:
                while ref[end:end + 2] != donor:
                    end += 1
                e = end + rng.randint(80, 2000)
                while ref[e - 2:e] != acceptor:
                    e += 1
                introns.append((end, e, strand))
                exons.append((start, end)); start = e
            else:
                exons.append((start, end))
        genes.append(('g%d' % g, strand, exons))
        g += 1
        pos = exons[-1][1] + rng.randint(1000, 3000)
    write_fasta(os.path.join(a.outdir, 'ref.fa'), [('chrT', ref)])
    with open(os.path.join(a.outdir, 'truth.bed'), 'w') as o:
        for s, e, st in introns:
            o.write('chrT\t%d\t%d\tintron\t0\t%s\n' % (s, e, st))
    with open(os.path.join(a.outdir, 'genes.gtf'), 'w') as o:
        for name, st, exons in genes:
            for s, e in exons:
                o.write('chrT\tfixture\texon\t%d\t%d\t.\t%s\t.\tgene_id "%s"; transcript_id "%s.t";\n'
                        % (s + 1, e, st, name, name))
    txs = []
    for name, st, exons in genes:
        tx = ''.join(ref[s:e] for s, e in exons)
        txs.append((name, tx if st == '+' else rc(tx)))
    pairs = Pairs(a.outdir, rng)
    total = a.pairs or sum(len(t) for _, t in txs) * a.depth // 200
    weights = [len(t) for _, t in txs]
    for name, tx in rng.choices(txs, weights=weights, k=total):
        fl = rng.randint(200, min(300, len(tx))); p = rng.randint(0, len(tx) - fl)
        pairs.add('%s_%d' % (name, p), tx[p:p + fl])
    pairs.close()


def fixture_fusion(a, rng):
    length = a.length or 150000
    A = reference(rng, length, None, 0)
    B = reference(rng, length, None, 0)
    joins, pos = [], 5000
    while pos < length - 10000 and len(joins) < a.count:
        pa, pb = pos, rng.randint(5000, length - 10000)
        joins.append((pa, pb, rng.random() < 0.5))
        pos += 6000
    write_fasta(os.path.join(a.outdir, 'ref.fa'), [('chrA', A), ('chrB', B)])
    pairs = Pairs(a.outdir, rng, 0.001)
    with open(os.path.join(a.outdir, 'truth.tsv'), 'w') as o:
        # Breakends as 1-based positions of the last joined base on each side.
        for pa, pb, flip in joins:
            left = A[pa - 600:pa]  # chrA bases pa-600 .. pa-1 (0-based)
            if flip:
                right = rc(B[pb - 600:pb])  # the partner reverse-complemented
                o.write('chrA\t%d\tchrB\t%d\tinverted\n' % (pa, pb))
            else:
                right = B[pb:pb + 600]
                o.write('chrA\t%d\tchrB\t%d\tforward\n' % (pa, pb + 1))
            tx = left + right
            for _ in range(a.pairs or 120):
                fl = rng.randint(200, 300); p = rng.randint(0, len(tx) - fl)
                pairs.add('fus%d_%d' % (pa, p), tx[p:p + fl])
        # Background pairs from both chromosomes.
        for _ in range(3000):
            c = rng.choice([A, B]); fl = rng.randint(200, 300); p = rng.randint(0, len(c) - fl)
            pairs.add('bg', c[p:p + fl])
    pairs.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('kind', choices=['indels', 'splice', 'fusion'])
    ap.add_argument('outdir')
    ap.add_argument('--seed', type=int, default=11)
    ap.add_argument('--genome', help='cut the reference from this FASTA instead of generating it')
    ap.add_argument('--length', type=int, default=0)
    ap.add_argument('--skip', type=int, default=-1, help='bases of --genome to skip')
    ap.add_argument('--min', type=int, default=1)
    ap.add_argument('--max', type=int, default=16)
    ap.add_argument('--count', type=int, default=150)
    ap.add_argument('--depth', type=int, default=20)
    ap.add_argument('--pairs', type=int, default=0)
    ap.add_argument('--rate', type=float, default=0.002, help='substitution errors per read base (indels)')
    ap.add_argument('--clean', type=int, default=0, help='error-free pairs of the reference (indels)')
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    rng = random.Random(a.seed)
    {'indels': fixture_indels, 'splice': fixture_splice, 'fusion': fixture_fusion}[a.kind](a, rng)


if __name__ == '__main__':
    main()
