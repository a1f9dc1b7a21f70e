#!/usr/bin/python3
"""Writes gzip files cut short or damaged in chosen places, each judged by
python's gzip module (usage: make_damaged_gzip.py DIR).

DIR/cases.txt lists "NAME VERDICT" per line: VERDICT is "ok" (NAME.expected
holds the text python decodes) or "error" (python refuses the file).
Fixed seed: the files are the same on every run.
"""
import gzip
import random
import struct
import sys
import zlib


def text(rng, lines):
    return "".join("line %d %s\n" % (i, "".join(rng.choice("ACGTN") for _ in range(rng.randint(20, 120))))
                   for i in range(lines)).encode()


def member(data, pieces=1):
    """One gzip member; with pieces > 1 the deflate data is full-flushed
    between equal pieces.  Returns the member and the file offsets (in it)
    where each flushed piece's deflate data ends."""
    header = b"\x1f\x8b\x08\x00" + struct.pack("<I", 1700000000) + b"\x00\x03"
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body, ends = b"", []
    step = max(1, (len(data) + pieces - 1) // pieces)
    for at in range(0, len(data), step):
        body += c.compress(data[at:at + step])
        if at + step < len(data):
            body += c.flush(zlib.Z_FULL_FLUSH)
            ends.append(len(header) + len(body))
    body += c.flush()
    trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
    return header + body + trailer, ends


def set_byte(data, at, value):
    return data[:at] + bytes([value]) + data[at + 1:]


def main():
    outdir = sys.argv[1]
    rng = random.Random(20261226)
    small, more = text(rng, 400), text(rng, 300)
    # Over 300,000 bytes of text: its damage lies beyond what opening decodes.
    big = text(rng, 6000)
    m1, _ = member(small)
    m2, _ = member(more)
    cut, ends = member(big, pieces=40)
    mbig, _ = member(big)
    a, b = ends[20], ends[21]
    cases = {
        "whole": m1 + m2 + mbig,
        "empty_member": m1 + member(b"")[0] + m2,
        # Cut inside a deflate block, early (seen on opening) and late.
        "cut_mid_block_small": m1[:len(m1) // 2],
        "cut_mid_block_big": cut[:(a + b) // 2],
        # Cut right after a flush: the deflate data stops between two blocks.
        "cut_at_block_edge": cut[:a],
        "cut_in_trailer": m1 + m2[:-3],
        "cut_no_trailer": m1[:-8],
        "cut_in_header": m1 + m2[:5],
        # The trailer's CRC-32 or length changed, in the only, a middle and a
        # late member.
        "crc_single": set_byte(m1, len(m1) - 8, m1[-8] ^ 0x01),
        "crc_middle": m2 + set_byte(m1, len(m1) - 5, m1[-5] ^ 0x80) + m2,
        "crc_late_big": m1 + set_byte(mbig, len(mbig) - 7, mbig[-7] ^ 0x10),
        "isize_single": set_byte(m1, len(m1) - 4, m1[-4] ^ 0x02),
        "isize_late_big": m2 + set_byte(mbig, len(mbig) - 1, mbig[-1] ^ 0x40),
        # Deflate data changed: either refused by inflating or by the CRC.
        "flipped_deflate_big": set_byte(mbig, len(mbig) * 3 // 4, mbig[len(mbig) * 3 // 4] ^ 0x04),
    }
    with open("%s/cases.txt" % outdir, "w") as index:
        for name, data in cases.items():
            with open("%s/%s.gz" % (outdir, name), "wb") as f:
                f.write(data)
            try:
                decoded = gzip.decompress(data)
            except (OSError, EOFError, zlib.error):
                index.write("%s error\n" % name)
                continue
            with open("%s/%s.expected" % (outdir, name), "wb") as f:
                f.write(decoded)
            index.write("%s ok\n" % name)


if __name__ == "__main__":
    main()
