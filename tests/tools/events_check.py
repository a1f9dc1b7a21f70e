#!/usr/bin/env python3
"""Independent checks of the aligners' event reports.

  events_check.py indel-rows VCF [--qual]       DP >= SR, REF/ALT share the
                                                 first base, QUAL from SR
  events_check.py isec DIR --recall R --precision P
                                                 score a `bcftools isec -p` DIR
                                                 (0000 calls only, 0001 truth
                                                 only, 0002 both)
  events_check.py bed BED TRUTH.bed --recall R --precision P [--annotated | --plain]
  events_check.py sam-introns SAM [--min-reads 2]   BED of N operations
  events_check.py breakpoints VCF REF.fa [--truth TSV --recall R]
  events_check.py reassembly FA REF.fa
  events_check.py records SAM REF.fa [--truth TSV] [--nm] [--sa] [--all-mapped]
                                                 every mapped record and every
                                                 chimeric section (CG/CP/CT/CC)
                                                 matches the reference base by
                                                 base, for each kind of join
                                                 and mate; with --nm, NM is
                                                 the record's edit distance;
                                                 --sa reads a peer's SA:Z
                                                 entries as sections
  events_check.py insertions CALLS.vcf TRUTH.vcf --recall R
                                                 normalised insertions: every
                                                 call at a planted one's place
                                                 and length carries its bases

Each prints one summary line; exit status 1 names the first rows at fault.
"""
import argparse, collections, math, re, sys


def rows(path):
    for line in open(path):
        if not line.startswith('#'):
            yield line.rstrip('\n').split('\t')


def info(f):
    return dict(kv.split('=', 1) if '=' in kv else (kv, True) for kv in f[7].split(';'))


def fasta(path):
    seqs, name = {}, None
    for line in open(path):
        if line.startswith('>'):
            name = line[1:].split()[0]; seqs[name] = []
        else:
            seqs[name].append(line.strip().upper())
    return {k: ''.join(v) for k, v in seqs.items()}


def expected_qual(sr):
    # Support of 30 reads or more is certain; below, each missing read halves
    # the event's quality, held in single precision.
    if sr >= 30:
        return 250
    import struct
    q = struct.unpack('f', struct.pack('f', 0.5 ** (30 - sr)))[0]
    v = int(250 + 10 * math.log10(q))
    return v if v > 1 else 1


def done(bad, summary):
    print(summary)
    for b in bad[:10]:
        print('  bad:', b)
    sys.exit(1 if bad else 0)


def cmd_indel_rows(a):
    bad, n = [], 0
    for f in rows(a.file):
        n += 1
        d = info(f)
        dp, sr = int(d['DP']), int(d['SR'])
        if dp < sr:
            bad.append('DP < SR: ' + '\t'.join(f))
        if not f[3] or not f[4] or f[3][0] != f[4][0] or len(f[3]) == len(f[4]):
            bad.append('REF/ALT: ' + '\t'.join(f))
        if a.qual and int(f[5]) != expected_qual(sr):
            bad.append('QUAL %s, want %d: %s' % (f[5], expected_qual(sr), '\t'.join(f)))
    done(bad, 'indel rows: %d' % n)


def count(path):
    return sum(1 for _ in rows(path))


def cmd_isec(a):
    fp, fn, tp = (count('%s/%s.vcf' % (a.dir, k)) for k in ('0000', '0001', '0002'))
    r, p = tp / max(1, tp + fn), tp / max(1, tp + fp)
    print('indels: true %d, missed %d, false %d; recall %.3f precision %.3f' % (tp, fn, fp, r, p))
    sys.exit(0 if r >= a.recall and p >= a.precision else 1)


def score(found, truth, a, what):
    right = len(found & truth)
    r, p = right / max(1, len(truth)), right / max(1, len(found))
    print('%s: planted %d, reported %d, right %d; recall %.3f precision %.3f'
          % (what, len(truth), len(found), right, r, p))
    return r >= a.recall and p >= a.precision


def truth_introns(path):
    return {(f[0], int(f[1]), int(f[2])): (f[5] if len(f) > 5 else '.')
            for f in (l.split() for l in open(path)) if f}


def cmd_bed(a):
    bad, found = [], {}
    if a.plain:  # introns as chrom, start, end (the peers' N operations)
        found = {(f[0], int(f[1]), int(f[2])) for f in (l.split() for l in open(a.file)) if f}
        ok = score(found, set(truth_introns(a.truth)), a, 'introns')
        sys.exit(0 if ok else 1)
    lines = open(a.file).read().split('\n')
    want = ('#Chr, StartLeftBlock, EndRightBlock, Junction_Name, nSupport, Strand, StartLeftBlock, '
            'EndRightBlock, Color, nBlocks, BlockSizes, BlockStarts')
    if lines[0] != want:
        bad.append('first line: %r' % lines[0])
    if lines[-1] != '':
        bad.append('last row not ended')
    number = 0
    for line in lines[1:-1]:
        f = line.split('\t')
        number += 1
        if len(f) != 12:
            bad.append('columns: ' + line); continue
        start, end, support = int(f[1]), int(f[2]), int(f[4])
        sizes = [int(x) for x in f[10].split(',')]
        starts = [int(x) for x in f[11].split(',')]
        m = re.fullmatch(r'JUNC(\d{8})(INS\d+)?(ANNO)?', f[3])
        colour = {'+': '255,0,0', '-': '0,255,255'}.get(f[5])
        if (not m or int(m.group(1)) != number or support < 1 or colour != f[8] or f[9] != '2'
                or f[6] != f[1] or f[7] != f[2] or len(sizes) != 2 or starts[0] != 0
                or starts[1] != end - start - sizes[1] or start + sizes[0] > start + starts[1]):
            bad.append('row: ' + line); continue
        found[(f[0], start + sizes[0], start + starts[1])] = (f[5], bool(m.group(3)))
    truth = truth_introns(a.truth)
    for k, (strand, anno) in found.items():
        if k in truth and truth[k] != '.' and strand != truth[k]:
            bad.append('strand %s of %s, planted %s' % (strand, k, truth[k]))
        if a.annotated and k in truth and not anno:
            bad.append('annotated intron %s without ANNO' % (k,))
        if not a.annotated and anno:
            bad.append('ANNO without an annotation: %s' % (k,))
    ok = score(set(found), set(truth), a, 'introns')
    if not ok:
        bad.append('recall or precision under %.2f/%.2f' % (a.recall, a.precision))
    done(bad, 'junction rows: %d' % number)


def cmd_sam_introns(a):
    n = collections.Counter()
    for line in open(a.file):
        if line.startswith('@'):
            continue
        f = line.split('\t')
        if f[5] == '*' or int(f[1]) & 0x904:
            continue
        pos = int(f[3]) - 1
        for length, op in re.findall(r'(\d+)([MIDNSHP=X])', f[5]):
            if op == 'N':
                n[(f[2], pos, pos + int(length))] += 1
            if op in 'MDN=X':
                pos += int(length)
    for (c, s, e), v in sorted(n.items()):
        if v >= a.min_reads:
            print('%s\t%d\t%d\tN\t%d\t.' % (c, s, e, v))


def cmd_breakpoints(a):
    ref, bad, recs = fasta(a.ref), [], {}
    for f in rows(a.file):
        recs[f[2]] = f
    pat = re.compile(r'^(?:([ACGTN])([\[\]])([^:\[\]]+):(\d+)([\[\]])|([\[\]])([^:\[\]]+):(\d+)([\[\]])([ACGTN]))$')
    joins = set()
    for id_, f in recs.items():
        d = info(f)
        mate = recs.get(d.get('MATEID'))
        if d.get('SVTYPE') != 'BND' or mate is None or info(mate).get('MATEID') != id_:
            bad.append('MATEID not reciprocal: ' + '\t'.join(f)); continue
        m = pat.match(f[4])
        if not m:
            bad.append('ALT form: ' + '\t'.join(f)); continue
        g = m.groups()
        chrom, pos, base = (g[2], int(g[3]), g[0]) if g[0] else (g[6], int(g[7]), g[9])
        brackets = (g[1], g[4]) if g[0] else (g[5], g[8])
        if brackets[0] != brackets[1] or chrom != mate[0] or pos != int(mate[1]):
            bad.append('ALT %s, mate at %s:%s' % (f[4], mate[0], mate[1]))
        if base != f[3] or ref.get(f[0], '')[int(f[1]) - 1:int(f[1])] != f[3]:
            bad.append('REF base: ' + '\t'.join(f))
        if int(d.get('SR', 0)) < 1:
            bad.append('SR: ' + '\t'.join(f))
        joins.add(((f[0], int(f[1])), (mate[0], int(mate[1]))))
    if a.truth:
        truth = set()
        for l in open(a.truth):
            c1, p1, c2, p2 = l.split()[:4]
            truth.add(((c1, int(p1)), (c2, int(p2))))
        # A breakend found within a few bases counts: a join's place in
        # repeated bases is ambiguous by the length of the repeat.
        def near(t):
            return any(x[0][0] == t[0][0] and x[1][0] == t[1][0] and abs(x[0][1] - t[0][1]) <= a.slack
                       and abs(x[1][1] - t[1][1]) <= a.slack for x in joins)
        hit = sum(1 for t in truth if near(t))
        print('fusions: planted %d, found %d' % (len(truth), hit))
        if hit < a.recall * len(truth):
            bad.append('fusion recall %d of %d' % (hit, len(truth)))
    done(bad, 'breakend records: %d' % len(recs))


def cmd_reassembly(a):
    ref, bad, n = fasta(a.ref), [], 0
    seqs = fasta(a.fa)
    for name, s in seqs.items():
        n += 1
        m = re.fullmatch(r'(.+)-(\d+)-(\d+)-((?:\d+[MID])+)', name)
        if not m or m.group(1) not in ref:
            bad.append('header: ' + name); continue
        first, last = int(m.group(2)), int(m.group(3))
        ops = [(int(k), o) for k, o in re.findall(r'(\d+)([MID])', m.group(4))]
        if sum(k for k, o in ops if o != 'D') != len(s) or sum(k for k, o in ops if o != 'I') != last - first + 1:
            bad.append('CIGAR %s against %d bases spanning %d' % (m.group(4), len(s), last - first + 1))
    done(bad, 'reassembly records: %d' % n)


COMP = str.maketrans('ACGTN', 'TGCAN')


def aligned(cigar, text, ref, start):
    """Mismatches, aligned bases and the edit distance of text placed by cigar
    with its first reference-consuming base at 0-based start."""
    mism = bases = edit = 0
    read, pos = 0, start
    for n, op in re.findall(r'(\d+)([MIDNSHP=X])', cigar):
        n = int(n)
        if op in 'M=X':
            part = ref[pos:pos + n]
            mism += sum(1 for x, y in zip(text[read:read + n], part) if x != y) + n - len(part)
            bases += n; read += n; pos += n
        elif op in 'IS':
            read += n
            edit += n if op == 'I' else 0
        elif op in 'DN':
            pos += n
            edit += n if op == 'D' else 0
    return mism, bases, mism + edit


def good_match(mism, bases):
    # Seeded reads carry about one error in a thousand bases; a part placed
    # elsewhere, or on the other strand, mismatches about three bases in four.
    return bases > 0 and mism <= 3 + bases // 20


def cmd_records(a):
    ref, bad = fasta(a.ref), []
    kinds = {}
    if a.truth:
        for l in open(a.truth):
            f = l.split()
            kinds[f[1]] = f[4]
    figures = collections.defaultdict(collections.Counter)
    paired = False
    for line in open(a.file):
        if line.startswith('@'):
            continue
        f = line.rstrip('\n').split('\t')
        flag = int(f[1])
        paired = paired or bool(flag & 1)
        m = re.search(r'fus(\d+)_', f[0])
        if flag & 4 or f[5] == '*':
            if a.all_mapped and m:
                bad.append('unmapped: ' + f[0])
            continue
        kind = kinds.get(m.group(1), 'other') if m else 'other'
        fig = figures['%s %s' % (kind, 'second' if flag & 0x80 else 'first')]
        fig['records'] += 1
        tags = f[11:]
        chro, seq = ref.get(f[2], ''), f[9]
        mism, bases, edit = aligned(f[5], seq, chro, int(f[3]) - 1)
        nm = [int(t[5:]) for t in tags if t.startswith('NM:i:')]
        if a.nm and nm and nm[0] != edit:
            bad.append('NM %d, the record has %d: %s %s %s:%s' % (nm[0], edit, f[0], f[5], f[2], f[3]))
        if not good_match(mism, bases):
            fig['wrong records'] += 1
            bad.append('record: %d of %d bases mismatch: %s flag %d %s %s:%s'
                       % (mism, bases, f[0], flag, f[5], f[2], f[3]))
        values = collections.defaultdict(list)
        for t in tags:
            if t[:2] in ('CG', 'CP', 'CT', 'CC'):
                values[t[:2]].append(t[5:])
            if a.sa and t.startswith('SA:Z:') and not flag & 0x800:
                # A peer's SA entries say the same: place, strand, CIGAR.
                for entry in filter(None, t[5:].split(';')):
                    cc, cp, ct, cg = entry.split(',')[:4]
                    for k, v in (('CG', cg), ('CP', cp), ('CT', ct), ('CC', cc)):
                        values[k].append(v)
        if not values:
            continue
        if not (len(values['CG']) == len(values['CP']) == len(values['CT']) == len(values['CC'])):
            bad.append('incomplete section tags: ' + f[0]); continue
        # The read as sequenced, then on the strand CT names for the section.
        read = seq[::-1].translate(COMP) if flag & 16 else seq
        for cg, cp, ct, cc in zip(values['CG'], values['CP'], values['CT'], values['CC']):
            fig['sections'] += 1
            text = read[::-1].translate(COMP) if ct == '-' else read
            smism, sbases, _ = aligned(cg, text, ref.get(cc, ''), int(cp) - 1)
            if not good_match(smism, sbases):
                fig['wrong sections'] += 1
                bad.append('section: %d of %d bases mismatch: %s flag %d %s %s:%s, CG %s CP %s CT %s CC %s'
                           % (smism, sbases, f[0], flag, f[5], f[2], f[3], cg, cp, ct, cc))
    summary = '; '.join('%s: %s' % (k, ', '.join('%s %d' % (n, v[n]) for n in
                        ('records', 'wrong records', 'sections', 'wrong sections')))
                        for k, v in sorted(figures.items()))
    if a.truth:
        # Without sections of both kinds of join on both mates the check
        # would prove nothing.
        for kind in sorted(set(kinds.values())):
            for mate in ('first', 'second') if paired else ('first',):
                if not figures['%s %s' % (kind, mate)]['sections']:
                    bad.append('no chimeric section on a %s mate across a %s join' % (mate, kind))
    done(bad, 'mapped records: ' + (summary or 'none'))


def cmd_insertions(a):
    def ins(path):
        return {(f[0], f[1], len(f[4]) - len(f[3])): f[4] for f in rows(path) if len(f[4]) > len(f[3])}
    calls, truth = ins(a.file), ins(a.truth)
    bad = ['%s:%s planted %s, reported %s' % (k[0], k[1], t, calls[k]) for k, t in sorted(truth.items())
           if k in calls and calls[k] != t]
    found = sum(1 for k in truth if k in calls)
    if found < a.recall * len(truth):
        bad.append('found %d of %d planted insertions' % (found, len(truth)))
    done(bad, 'insertions: planted %d, found at their place %d, wrong bases %d'
         % (len(truth), found, sum(1 for b in bad if 'planted' in b)))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest='cmd', required=True)
    p = sub.add_parser('indel-rows'); p.add_argument('file'); p.add_argument('--qual', action='store_true')
    p = sub.add_parser('isec'); p.add_argument('dir')
    p.add_argument('--recall', type=float, default=0); p.add_argument('--precision', type=float, default=0)
    p = sub.add_parser('bed'); p.add_argument('file'); p.add_argument('truth')
    p.add_argument('--recall', type=float, default=0); p.add_argument('--precision', type=float, default=0)
    p.add_argument('--annotated', action='store_true'); p.add_argument('--plain', action='store_true')
    p = sub.add_parser('sam-introns'); p.add_argument('file'); p.add_argument('--min-reads', type=int, default=2)
    p = sub.add_parser('breakpoints'); p.add_argument('file'); p.add_argument('ref')
    p.add_argument('--truth'); p.add_argument('--recall', type=float, default=0); p.add_argument('--slack', type=int, default=5)
    p = sub.add_parser('reassembly'); p.add_argument('fa'); p.add_argument('ref')
    p = sub.add_parser('records'); p.add_argument('file'); p.add_argument('ref'); p.add_argument('--truth')
    p.add_argument('--nm', action='store_true', help='NM must equal the checked edit distance')
    p.add_argument('--sa', action='store_true', help='read SA:Z entries as sections too')
    p.add_argument('--all-mapped', action='store_true', help='every read from a join is mapped')
    p = sub.add_parser('insertions'); p.add_argument('file'); p.add_argument('truth')
    p.add_argument('--recall', type=float, default=0)
    a = ap.parse_args()
    globals()['cmd_' + a.cmd.replace('-', '_')](a)


if __name__ == '__main__':
    main()
