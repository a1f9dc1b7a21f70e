#!/usr/bin/env python3
"""Independent checks of short-read alignment output, through samtools.

  accuracy BAM [--no-indel]    placed/total fraction of primary read ends whose
                               chromosome and unclipped start are within 5
                               bases of the truth in the dwgsim read name
                               (only ends simulated without an indel), then
                               the fraction mapped elsewhere
  flagstat BAM SUMMARY         samtools flagstat counts equal the run's summary
  mapq BAM                     only MAPQ 0 or 40 / k; 0 on unmapped and
                               multi-mapping records
  nm BAM REF                   every mapped record's NM equals samtools calmd's
  same A B [--sort] [--skip-name]
                               the same records (columns 1-11), in the same
                               order unless --sort
  order SAM FASTQ              primary records follow the read order of FASTQ
  multi SAM PAIRS              every read end at 2 locations: NH 2, HI 1 and 2,
                               MAPQ 0, 0x100 only on HI 2
Exit status 0 when the check holds; otherwise 1 with the reason on stdout.
"""
import re
import subprocess
import sys

LEAD_CLIP = re.compile(r'^(?:\d+H)?(\d+)S')


def view(path, *flags):
    p = subprocess.Popen(['samtools', 'view', *flags, path], stdout=subprocess.PIPE, text=True)
    for line in p.stdout:
        yield line.rstrip('\n').split('\t')
    if p.wait() != 0:
        raise SystemExit('FAIL: samtools view %s failed' % path)


def tags(f):
    return {t[:2]: t[5:] for t in f[11:]}


def truth(name, flag):
    # dwgsim: chrom_pos1_pos2_strand1_strand2_rand1_rand2_errors1_errors2_id,
    # the chromosome may itself hold underscores.
    parts = name.split('_')
    chrom = '_'.join(parts[:-9])
    pos = int(parts[-9] if flag & 0x40 or not flag & 1 else parts[-8])
    return chrom, pos


def has_indel(name, flag):
    errors = name.split('_')[-3 if flag & 0x40 or not flag & 1 else -2]
    return errors.split(':')[2] != '0'


def accuracy(bam, no_indel):
    placed = total = wrong = 0
    for f in view(bam, '-F', '0x900'):
        flag = int(f[1])
        if no_indel and has_indel(f[0], flag):
            continue
        total += 1
        if flag & 4:
            continue
        chrom, pos = truth(f[0], flag)
        m = LEAD_CLIP.match(f[5])
        start = int(f[3]) - (int(m.group(1)) if m else 0)
        if f[2] == chrom and abs(start - pos) <= 5:
            placed += 1
        else:
            wrong += 1
    return placed, total, wrong


def cmd_accuracy(a):
    placed, total, wrong = accuracy(a[0], '--no-indel' in a)
    if total == 0:
        return 'no records'
    print('%d %d %.4f %.4f' % (placed, total, placed / total, wrong / total))


def cmd_flagstat(a):
    bam, summary = a
    fs = {}
    out = subprocess.run(['samtools', 'flagstat', '-O', 'tsv', bam], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        passed, _, what = line.split('\t')
        if not passed.endswith('%'):
            fs[what] = int(passed)
    s = {}
    for line in open(summary):
        k, v = line.rstrip('\n').split('\t')
        s[k] = int(v)
    paired = 'Total_fragments' in s
    unit = 'fragments' if paired else 'reads'
    total, mapped = s['Total_' + unit], s['Mapped_' + unit]
    want = {'primary': total * (2 if paired else 1)}
    if s['Mapped_' + unit] + s['Unmapped_' + unit] != total:
        return 'summary: mapped + unmapped != total'
    if s['Uniquely_mapped_' + unit] + s['Multi_mapping_' + unit] != mapped:
        return 'summary: unique + multi != mapped'
    if paired:
        single = s['Singleton_fragments']
        want['primary mapped'] = 2 * mapped - single
        want['properly paired'] = 2 * s['Properly_paired_fragments']
        want['singletons'] = single
        want['with mate mapped to a different chr'] = 2 * s['More_than_one_chr_fragments']
        want['with itself and mate mapped'] = 2 * (mapped - single)
    else:
        want['primary mapped'] = mapped
    bad = ['%s: flagstat %d, summary gives %d' % (k, fs.get(k, -1), v) for k, v in want.items() if fs.get(k) != v]
    return '; '.join(bad) or None


def allowed_mapq():
    return {0} | {40 // k for k in range(1, 41)}


def cmd_mapq(a):
    ok = allowed_mapq()
    for f in view(a[0]):
        flag, q = int(f[1]), int(f[4])
        if q not in ok:
            return '%s: MAPQ %d' % (f[0], q)
        if (flag & 4 or int(tags(f).get('NH', '1')) > 1) and q != 0:
            return '%s: MAPQ %d on an unmapped or multi-mapping record' % (f[0], q)


def cmd_nm(a):
    bam, ref = a
    calmd = subprocess.Popen(['samtools', 'calmd', bam, ref], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True)
    mine = view(bam)
    n = 0
    for line in calmd.stdout:
        if line.startswith('@'):
            continue
        g = line.rstrip('\n').split('\t')
        f = next(mine)
        if f[0] != g[0] or f[1] != g[1]:
            return 'calmd output out of step at %s' % f[0]
        if int(f[1]) & 4:
            continue
        n += 1
        have, want = tags(f).get('NM'), tags(g).get('NM')
        if have is None:
            return '%s flag %s: no NM' % (f[0], f[1])
        if have != want:
            return '%s flag %s at %s:%s %s: NM %s, calmd %s' % (f[0], f[1], f[2], f[3], f[5], have, want)
    if calmd.wait() != 0:
        return 'samtools calmd failed'
    if n == 0:
        return 'no mapped records'
    print('%d NM values agree' % n)


def records(path, skip_name):
    for f in view(path):
        yield '\t'.join(f[1 if skip_name else 0:11])


def cmd_same(a):
    sort = '--sort' in a
    skip_name = '--skip-name' in a
    x, y = [p for p in a if not p.startswith('--')]
    rx, ry = list(records(x, skip_name)), list(records(y, skip_name))
    if sort:
        rx.sort()
        ry.sort()
    if len(rx) != len(ry):
        return '%d records against %d' % (len(rx), len(ry))
    for i, (p, q) in enumerate(zip(rx, ry)):
        if p != q:
            return 'record %d differs:\n  %s\n  %s' % (i + 1, p, q)


def cmd_order(a):
    sam, fastq = a
    names = []
    with open(fastq) as f:
        for i, line in enumerate(f):
            if i % 4 == 0:
                n = line[1:].split()[0]
                names.append(n[:-2] if n.endswith('/1') or n.endswith('/2') else n)
    got = [f[0] for f in view(sam, '-F', '0x980')]
    if got != names:
        k = next((i for i, (p, q) in enumerate(zip(got, names)) if p != q), min(len(got), len(names)))
        return 'record order differs from the input at read %d (%d records, %d reads)' % (k + 1, len(got), len(names))


def cmd_multi(a):
    sam, pairs = a[0], int(a[1])
    seen = {}
    for f in view(sam):
        flag, t = int(f[1]), tags(f)
        if flag & 4:
            return '%s: unmapped' % f[0]
        hi = t.get('HI')
        if t.get('NH') != '2' or hi not in ('1', '2') or f[4] != '0':
            return '%s: NH %s HI %s MAPQ %s' % (f[0], t.get('NH'), hi, f[4])
        if bool(flag & 0x100) != (hi == '2'):
            return '%s HI %s: FLAG %d' % (f[0], hi, flag)
        key = (f[0], flag & 0xC0, hi)
        if key in seen:
            return '%s: HI %s twice' % (f[0], hi)
        seen[key] = (f[2], f[3])
    if len(seen) != 4 * pairs:
        return '%d records, want %d' % (len(seen), 4 * pairs)
    for (name, end, hi), where in seen.items():
        if hi == '1' and seen[(name, end, '2')] == where:
            return '%s: both locations at %s:%s' % (name, *where)


COMMANDS = {'accuracy': cmd_accuracy, 'flagstat': cmd_flagstat, 'mapq': cmd_mapq, 'nm': cmd_nm, 'same': cmd_same,
            'order': cmd_order, 'multi': cmd_multi}


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        print(__doc__)
        return 2
    problem = COMMANDS[sys.argv[1]](sys.argv[2:])
    if problem:
        print('FAIL: %s %s' % (sys.argv[1], problem))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
