#!/usr/bin/python3
"""Fixtures for the SAM/BAM reader tests (fixed seeds, no blobs).

  sam OUT                  SAM text: many references, long and huge records,
                           every tag type, unmapped reads, UTF-8 header text
  longcigar OUT            SAM whose second record has a CIGAR of >30,000 chars
  expect [--complete]      samtools view -h text on stdin -> the lines the
                           reader gives (line form) or the complete converter
  corrupt IN OUT MODE      damage a middle BGZF block (flip, crc, truncate,
                           garbage, isize) or cut the file before it (cut)
  emptyheader IN OUT       the same BAM with empty header text
  hostile OUT CASE         a small hand-made BAM: a damaged size field
                           (HOSTILE), damaged optional fields (SHORT_TAGS) or
                           unusual header text (HEADERS)
  cases                    list the HOSTILE cases with the good records each
                           has before the damage and whether it opens
  shorttags                list the SHORT_TAGS cases with their expected line
  bgzf IN OUT              compress a raw stream as BGZF
  blocks IN                print "offset size isize" of every BGZF block
"""
import random
import struct
import sys
import zlib

# ---------------------------------------------------------------- BGZF


def bgzf_block(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    comp = c.compress(data) + c.flush()
    header = struct.pack('<BBBBIBBHBBHH', 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, len(comp) + 25)
    return header + comp + struct.pack('<II', zlib.crc32(data) & 0xffffffff, len(data))


EOF_BLOCK = bytes.fromhex('1f8b08040000000000ff0600424302001b0003000000000000000000')


def bgzf_compress(raw, piece=65280):
    out = bytearray()
    for at in range(0, len(raw), piece):
        out += bgzf_block(raw[at:at + piece])
    return bytes(out) + EOF_BLOCK


def bgzf_blocks(data):
    """(offset, total size, isize) of every block."""
    blocks = []
    at = 0
    while at < len(data):
        xlen = struct.unpack_from('<H', data, at + 10)[0]
        bsize = None
        p = at + 12
        while p < at + 12 + xlen:
            si1, si2, slen = struct.unpack_from('<BBH', data, p)
            if si1 == 66 and si2 == 67:
                bsize = struct.unpack_from('<H', data, p + 4)[0]
            p += 4 + slen
        total = bsize + 1
        isize = struct.unpack_from('<I', data, at + total - 4)[0]
        blocks.append((at, total, isize))
        at += total
    return blocks


def bgzf_decompress(data):
    out = bytearray()
    for at, total, _ in bgzf_blocks(data):
        xlen = struct.unpack_from('<H', data, at + 10)[0]
        out += zlib.decompress(data[at + 12 + xlen:at + total - 8], -15)
    return bytes(out)


# ---------------------------------------------------------------- SAM text

BASES = 'ACGT'


def ref_names():
    names = ['chr%d' % i for i in range(1, 281)]
    names += ['scaffold/%d' % i for i in range(10)]
    names += ['gi|%d|ref' % i for i in range(5)]
    names.append('L' * 120)  # cut to 99 characters by the reader
    return names


def random_tags(rng):
    tags = []
    pool = [
        lambda: 'NM:i:%d' % rng.randint(0, 10),
        lambda: 'XA:A:%s' % rng.choice('+-xY'),
        lambda: 'XN:i:%d' % -rng.randint(1, 100000),
        lambda: 'XS:i:%d' % rng.randint(200, 60000),
        lambda: 'XI:i:%d' % rng.choice([4000000000, 2147483647, 2147483648, 70000]),
        lambda: 'XF:f:%s' % rng.choice(['1.5', '-2.25', '0.125', '100']),
        lambda: 'XZ:Z:%s' % ''.join(rng.choice('abcXYZ 01_') for _ in range(rng.randint(0, 60))),
        lambda: 'XH:H:%s' % rng.choice(['1AE301', '00FF']),
        lambda: 'XC:B:C,%s' % ','.join(str(rng.randint(0, 255)) for _ in range(rng.randint(1, 5))),
        lambda: 'XB:B:s,%s' % ','.join(str(rng.randint(-300, 300)) for _ in range(rng.randint(1, 5))),
        lambda: 'XL:B:f,1.5,-0.25',
        lambda: 'XJ:B:I,1,4000000000',
        lambda: 'RG:Z:grp%d' % rng.randint(1, 3),
    ]
    for _ in range(rng.randint(0, 7)):
        tags.append(rng.choice(pool)())
    # Tags share one two-letter name at most once per record.
    seen, unique = set(), []
    for t in tags:
        if t[:2] not in seen:
            seen.add(t[:2])
            unique.append(t)
    return unique


def make_read(rng, length):
    seq = ''.join(rng.choice(BASES) for _ in range(length))
    if length > 10 and rng.random() < 0.2:
        p = rng.randrange(length)
        seq = seq[:p] + rng.choice('NRYKM=') + seq[p + 1:]
    qual = ''.join(chr(33 + rng.randint(2, 41)) for _ in range(length))
    return seq, qual


def sam_text():
    rng = random.Random(20261221)
    names = ref_names()
    lines = ['@HD\tVN:1.6\tSO:unsorted']
    for n in names:
        lines.append('@SQ\tSN:%s\tLN:%d' % (n, 5000000))
    lines.append('@RG\tID:grp1\tSM:s1')
    lines.append('@CO\tcaf\u00e9 \u00fcn\u00efcode text kept whole')
    lines.append('@PG\tID:gen\tPN:gen\tCL:generate --seed 20261221')
    records = []
    for i in range(3000):
        kind = rng.random()
        length = rng.choice([36, 50, 75, 100, 151])
        if i % 500 == 7:
            length = 2000  # a record of more than 3,000 bytes
        if i % 700 == 11:
            length = 5000  # longer than the reader keeps
        seq, qual = make_read(rng, length)
        name = 'r%06d' % i
        if i % 97 == 3:
            name = 'q' * 200 + str(i)
        if kind < 0.1:
            flag, rname, pos, cigar, mapq = 4 | rng.choice([0, 1 | 8 | 64, 1 | 8 | 128]), '*', 0, '*', 0
            rnext, pnext, tlen = '*', 0, 0
        else:
            rname = rng.choice(names)
            pos = rng.randint(1, 4000000)
            mapq = rng.randint(0, 60)
            m = length
            if length > 20 and rng.random() < 0.3:
                a = rng.randint(1, length - 10)
                cigar = '%dS%dM%dI%dM' % (1, a - 1, 2, length - a - 2) if a > 2 else '%dM' % m
            elif rng.random() < 0.1:
                cigar = '%dM%dN%dM%dD%dM' % (length // 2, 500, length - length // 2 - 3, 4, 3)
            else:
                cigar = '%dM' % m
            flag = rng.choice([0, 16, 256, 2048, 99, 147, 83, 163, 1 | 32 | 64, 1 | 16 | 128])
            if flag & 1:
                r = rng.random()
                if r < 0.6:
                    rnext, pnext = '=', pos + rng.randint(-500, 500)
                elif r < 0.9:
                    rnext, pnext = rng.choice(names), rng.randint(1, 4000000)
                else:
                    rnext, pnext = '*', 0
                tlen = rng.randint(-600, 600) if rnext == '=' else 0
            else:
                rnext, pnext, tlen = '*', 0, 0
            if rnext == '=' and pnext < 1:
                pnext = 1
            if flag & 4:
                cigar = '*'
        if i % 41 == 5 and rname != '*':
            seq, qual = '*', '*'  # secondary-style record without bases
        elif i % 53 == 9:
            qual = '*'
        tags = random_tags(rng)
        if i % 300 == 17:
            tags.append('ZL:Z:' + 'z' * 450)  # beyond the kept tag text
            tags.append('NH:i:3')
        if i % 900 == 21:
            tags.append('ZB:B:i,' + ','.join(str(k) for k in range(40000)))  # a record of >140,000 bytes
        if i == 1234:
            tags.append('ZX:Z:' + 'x' * 1200000)  # far beyond the stream buffer
        records.append('\t'.join([name, str(flag), rname, str(pos), str(mapq), cigar, rnext, str(pnext), str(tlen),
                                  seq, qual] + tags))
    return '\n'.join(lines + records) + '\n'


def long_cigar_text():
    lines = ['@SQ\tSN:c1\tLN:10000000']
    lines.append('a1\t0\tc1\t100\t60\t4M\t*\t0\t0\tACGT\tIIII')
    ops = 8000
    cigar = '1M1I' * ops + '1M'
    seq = 'A' * (2 * ops + 1)
    lines.append('a2\t0\tc1\t200\t60\t%s\t*\t0\t0\t%s\t*' % (cigar, seq))
    lines.append('a3\t0\tc1\t300\t60\t4M\t*\t0\t0\tACGT\tIIII')
    return '\n'.join(lines) + '\n'


# ---------------------------------------------------------------- expected lines


def expect_line(line):
    """The line form of the reader, from samtools view text."""
    f = line.rstrip('\n').split('\t')
    qname, flag, rname, pos, mapq, cigar, rnext, pnext, tlen, seq, qual = f[:11]
    if rname == '*':
        pos, cigar = '0', '*'
    else:
        rname = rname[:99]
    if rnext == '*':
        pnext = '0'
    elif rnext != '=':
        rnext = rnext[:99]
    if seq != '*':
        seq = seq[:2999]
    if qual != '*':
        qual = qual[:2999]
    tags = ''
    for t in f[11:]:
        tag, typ, val = t[:2], t[3], t[5:]
        if typ == 'i':
            v = int(val)
            if v >= 0 and v <= 2147483647 and len(tags) <= 381:
                tags += '\t%s:i:%d' % (tag, v)
        elif typ == 'A':
            if len(tags) <= 391:
                tags += '\t%s:A:%s' % (tag, val)
        elif typ == 'Z':
            if len(tags) + len(val.encode('utf-8', 'surrogateescape')) + 1 < 393:
                tags += '\t%s:Z:%s' % (tag, val)
    return '\t'.join([qname, flag, rname, pos, mapq, cigar, rnext, pnext, tlen, seq, qual]) + tags + '\n'


def expect_complete(line):
    """The complete converter's line: every field, floats as %f."""
    f = line.rstrip('\n').split('\t')
    out = f[:11]
    for t in f[11:]:
        tag, typ, val = t[:2], t[3], t[5:]
        if typ == 'f':
            val = '%f' % float(val)
        elif typ == 'B' and val[0] == 'f':
            val = 'f,' + ','.join('%f' % float(x) for x in val.split(',')[1:])
        out.append('%s:%s:%s' % (tag, typ, val))
    return '\t'.join(out) + '\n'


def expect(args):
    complete = '--complete' in args
    out = sys.stdout.buffer
    for raw in sys.stdin.buffer:
        line = raw.decode('utf-8', 'surrogateescape')
        if line.startswith('@'):
            if not complete:
                out.write(raw)
            continue
        text = expect_complete(line) if complete else expect_line(line)
        out.write(text.encode('utf-8', 'surrogateescape'))


# ---------------------------------------------------------------- damage


def corrupt(src, dst, mode):
    data = bytearray(open(src, 'rb').read())
    blocks = bgzf_blocks(bytes(data))
    at, total, isize = blocks[len(blocks) // 2]
    xlen = struct.unpack_from('<H', data, at + 10)[0]
    if mode == 'flip':
        for k in range(12 + xlen + 10, 12 + xlen + 40):
            data[at + k] ^= 0x5A
    elif mode == 'crc':
        data[at + total - 8] ^= 0x01
    elif mode == 'isize':
        struct.pack_into('<I', data, at + total - 4, isize - 1)
    elif mode == 'truncate':
        del data[at + total // 2:]
    elif mode == 'garbage':
        data[at:at + 4] = b'XXXX'
    elif mode == 'cut':
        del data[at:]
    else:
        raise SystemExit('unknown mode ' + mode)
    open(dst, 'wb').write(bytes(data))


def empty_header(src, dst):
    raw = bgzf_decompress(open(src, 'rb').read())
    l_text = struct.unpack_from('<i', raw, 4)[0]
    rebuilt = raw[:4] + struct.pack('<i', 0) + raw[8 + l_text:]
    open(dst, 'wb').write(bgzf_compress(rebuilt))


# ---------------------------------------------------------------- hostile BAM


def bam_record(ref_id=0, pos=99, name=b'good', flag=0, cigar=((4, 0),), seq='ACGT', qual=b'\x1e\x1e\x1e\x1e',
               tags=b'', next_ref_id=-1, next_pos=-1, tlen=0, override=None):
    codes = {c: i for i, c in enumerate('=ACMGRSVTWYHKDBN')}
    packed = bytearray()
    for k in range(0, len(seq), 2):
        hi = codes[seq[k]]
        lo = codes[seq[k + 1]] if k + 1 < len(seq) else 0
        packed.append(hi << 4 | lo)
    fields = dict(ref_id=ref_id, pos=pos, l_read_name=len(name) + 1, mapq=30, bin=4680, n_cigar=len(cigar),
                  flag=flag, l_seq=len(seq), next_ref_id=next_ref_id, next_pos=next_pos, tlen=tlen)
    if override:
        fields.update(override)
    body = struct.pack('<iiIIiiii', fields['ref_id'], fields['pos'],
                       fields['bin'] << 16 | fields['mapq'] << 8 | (fields['l_read_name'] & 0xFF),
                       fields['flag'] << 16 | fields['n_cigar'], fields['l_seq'], fields['next_ref_id'],
                       fields['next_pos'], fields['tlen'])
    body += name + b'\0'
    for length, op in cigar:
        body += struct.pack('<I', length << 4 | op)
    body += bytes(packed) + qual + tags
    size = fields.get('block_size', len(body))
    return struct.pack('<I', size & 0xffffffff) + body


def bam_stream(text=b'@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:2000\n', refs=((b'c1', 1000), (b'c2', 2000)), records=(),
               l_text=None, n_ref=None, tail=b''):
    raw = b'BAM\1' + struct.pack('<i', len(text) if l_text is None else l_text) + text
    raw += struct.pack('<i', len(refs) if n_ref is None else n_ref)
    for name, length in refs:
        raw += struct.pack('<i', len(name) + 1) + name + b'\0' + struct.pack('<i', length)
    for r in records:
        raw += r
    return raw + tail


GOOD = bam_record()
GOOD_LINE = 'good\t0\tc1\t100\t30\t4M\t*\t0\t0\tACGT\t????\n'

# name -> (raw stream, records readable before the damage, opens)
HOSTILE = {
    'negative_l_text': (lambda: bam_stream(l_text=-5), 0, False),
    'huge_l_text': (lambda: bam_stream(l_text=0x7fffffff, records=[GOOD]), 0, True),
    'negative_n_ref': (lambda: bam_stream(n_ref=-1, refs=()), 0, True),
    'huge_n_ref': (lambda: bam_stream(n_ref=1000000000), 0, True),
    'zero_l_name': (lambda: bam_stream(refs=()) [:-4] + struct.pack('<ii', 1, 0), 0, True),
    'huge_l_name': (lambda: bam_stream(refs=())[:-4] + struct.pack('<ii', 1, 0x7ffffff0) + b'abc', 0, True),
    'small_block_size': (lambda: bam_stream(records=[GOOD, bam_record(override={'block_size': 20})]), 1, True),
    'huge_block_size': (lambda: bam_stream(records=[GOOD, bam_record(override={'block_size': 0x7fffffff})]), 1,
                        True),
    'block_size_past_end': (lambda: bam_stream(records=[GOOD, bam_record(override={'block_size': 1 << 28})]), 1,
                            True),
    'name_past_record': (lambda: bam_stream(records=[GOOD, bam_record(override={'l_read_name': 250})]), 1, True),
    'zero_l_read_name': (lambda: bam_stream(records=[GOOD, bam_record(override={'l_read_name': 0})]), 1, True),
    'cigar_past_record': (lambda: bam_stream(records=[GOOD, bam_record(override={'n_cigar': 60000})]), 1, True),
    'negative_l_seq': (lambda: bam_stream(records=[GOOD, bam_record(override={'l_seq': -4})]), 1, True),
    'seq_past_record': (lambda: bam_stream(records=[GOOD, bam_record(override={'l_seq': 1000000})]), 1, True),
    'ref_id_too_large': (lambda: bam_stream(records=[GOOD, bam_record(ref_id=2)]), 1, True),
    'ref_id_below_minus_one': (lambda: bam_stream(records=[GOOD, bam_record(ref_id=-7)]), 1, True),
    'mate_ref_id_too_large': (lambda: bam_stream(records=[GOOD, bam_record(next_ref_id=99)]), 1, True),
    'truncated_record': (lambda: bam_stream(records=[GOOD, GOOD[:30]]), 1, True),
    'truncated_block_size': (lambda: bam_stream(records=[GOOD, GOOD[:2]]), 1, True),
}

# Readable records whose optional fields end early: the line keeps what
# precedes the damage (name -> (raw stream, expected line)).
SHORT_TAGS = {
    'z_without_zero': (lambda: bam_stream(records=[bam_record(tags=b'NMC\x02XZZabc')]),
                       GOOD_LINE[:-1] + '\tNM:i:2\n'),
    'b_count_past_record': (lambda: bam_stream(records=[bam_record(tags=b'NMC\x02XBBi' + struct.pack('<I', 1 << 30))]),
                            GOOD_LINE[:-1] + '\tNM:i:2\n'),
    'int_cut_short': (lambda: bam_stream(records=[bam_record(tags=b'NMC\x02XIi\x01\x02')]),
                      GOOD_LINE[:-1] + '\tNM:i:2\n'),
    'unknown_type': (lambda: bam_stream(records=[bam_record(tags=b'NMC\x02XQq\x01XSC\x05')]),
                     GOOD_LINE[:-1] + '\tNM:i:2\n'),
}


# Well-formed files with unusual header text.
HEADERS = {
    'header_cr_and_zero_padding': lambda: bam_stream(
        text=b'@SQ\tSN:c1\tLN:1000\r\n@CO\t\xc3\xa9t\xc3\xa9\n@SQ\tSN:c2\tLN:2000\n\0\0\0', records=[GOOD]),
    'header_without_final_line_feed': lambda: bam_stream(text=b'@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:2000',
                                                         records=[GOOD]),
}


def hostile(dst, case):
    if case in HOSTILE:
        raw = HOSTILE[case][0]()
    elif case in HEADERS:
        raw = HEADERS[case]()
    else:
        raw = SHORT_TAGS[case][0]()
    open(dst, 'wb').write(bgzf_compress(raw))


def main():
    cmd = sys.argv[1]
    if cmd == 'sam':
        open(sys.argv[2], 'w', encoding='utf-8').write(sam_text())
    elif cmd == 'longcigar':
        open(sys.argv[2], 'w').write(long_cigar_text())
    elif cmd == 'expect':
        expect(sys.argv[2:])
    elif cmd == 'corrupt':
        corrupt(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == 'emptyheader':
        empty_header(sys.argv[2], sys.argv[3])
    elif cmd == 'hostile':
        hostile(sys.argv[2], sys.argv[3])
    elif cmd == 'cases':
        for name, (_, good, opens) in HOSTILE.items():
            print('%s %d %d' % (name, good, int(opens)))
    elif cmd == 'shorttags':
        for name, (_, line) in SHORT_TAGS.items():
            print('%s\t%s' % (name, line), end='')
    elif cmd == 'bgzf':
        open(sys.argv[3], 'wb').write(bgzf_compress(open(sys.argv[2], 'rb').read()))
    elif cmd == 'blocks':
        for at, total, isize in bgzf_blocks(open(sys.argv[2], 'rb').read()):
            print(at, total, isize)
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main()
