#!/usr/bin/python3
"""Writes the gzip fixtures of the seekable gzip reader tests into a directory
(usage: make_seekgz_fixtures.py DIR [NAME...]).

For every NAME.gz it writes NAME.expected, the text python's gzip module
decodes from the file's valid members.  Fixed seed: the files are the same
on every run.
"""
import gzip
import random
import struct
import subprocess
import sys
import zlib

FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT = 1, 2, 4, 8, 16


_tables = {}


def letters(rng, alphabet, n):
    if alphabet not in _tables:
        _tables[alphabet] = bytes(alphabet[b % len(alphabet)] for b in range(256))
    return rng.randbytes(n).translate(_tables[alphabet]).decode()


def make_text(rng, lines, long_line_at=None, final_newline=True):
    out = []
    for i in range(lines):
        kind = rng.random()
        if kind < 0.05:
            body = ""
        elif kind < 0.9:
            body = letters(rng, b"ACGTN", rng.randint(1, 150))
        else:
            body = letters(rng, b"abcdefghij \t@+", rng.randint(150, 3000))
        if long_line_at is not None and i == long_line_at:
            # Longer than what one open decodes ahead: spans many blocks.
            body = letters(rng, b"ACGT", 1_200_000)
        out.append("line %d %s\n" % (i, body))
    text = "".join(out)
    if not final_newline:
        text += "unterminated last line %d" % lines
    return text.encode()


def raw_deflate(data, level, rng=None):
    """Raw deflate; with rng, random flushes put block edges at every bit offset."""
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    if rng is None:
        return c.compress(data) + c.flush()
    out = []
    pos = 0
    flushes = [zlib.Z_NO_FLUSH, zlib.Z_BLOCK, zlib.Z_PARTIAL_FLUSH, zlib.Z_SYNC_FLUSH, zlib.Z_FULL_FLUSH]
    while pos < len(data):
        step = rng.randint(3000, 40000)
        out.append(c.compress(data[pos:pos + step]))
        mode = rng.choice(flushes)
        if mode != zlib.Z_NO_FLUSH:
            out.append(c.flush(mode))
        pos += step
    out.append(c.flush())
    return b"".join(out)


def member(data, level=6, flags=0, extra=b"", name=b"", comment=b"", rng=None):
    header = bytearray(b"\x1f\x8b\x08")
    header.append(flags)
    header += struct.pack("<I", 1700000000) + b"\x00\x03"
    if flags & FEXTRA:
        header += struct.pack("<H", len(extra)) + extra
    if flags & FNAME:
        header += name + b"\x00"
    if flags & FCOMMENT:
        header += comment + b"\x00"
    if flags & FHCRC:
        header += struct.pack("<H", zlib.crc32(bytes(header)) & 0xFFFF)
    trailer = struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)
    return bytes(header) + raw_deflate(data, level, rng) + trailer


_tool_cache = {}


def gzip_tool(data, level):
    key = (id(data), level)
    if key not in _tool_cache:
        _tool_cache[key] = _run_gzip(data, level)
    return _tool_cache[key]


def _run_gzip(data, level):
    return subprocess.run(["gzip", "-n", "-%d" % level, "-c"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def main():
    outdir = sys.argv[1]
    rng = random.Random(20261221)
    big = make_text(rng, 12000, long_line_at=17)
    small = make_text(rng, 3000, final_newline=False)
    parts = [make_text(rng, n) for n in (2500, 1, 5000)]
    # Level 9 is slow on the long four-letter line, so its file goes without it.
    mixed = parts[0] + parts[2]

    # Made only when asked for (all by default): the gzip tool is the slow part.
    makers = {
        "tool1": lambda: gzip_tool(big, 1),
        "tool9": lambda: gzip_tool(mixed, 9),
        "members": lambda: (gzip_tool(parts[0], 6) + gzip_tool(b"", 6) + gzip_tool(parts[1], 9) +
                            gzip_tool(parts[2], 1) + gzip_tool(small, 6)),
        "headers": lambda: (
            member(parts[0], 6, FHCRC | FEXTRA | FNAME | FCOMMENT | FTEXT, extra=b"AB\x04\x00wxyz" * 30,
                   name=b"reads.fastq", comment=b"a comment \xe9") +
            member(parts[2], 9, FHCRC) + member(small, 4, FEXTRA, extra=b"")),
        "stored": lambda: member(big[:600000], 0) + member(parts[2], 0, FNAME, name=b"x"),
        "flushes": lambda: member(big, 6, rng=random.Random(7)) + member(parts[2], 1, rng=random.Random(8)),
        "garbage": lambda: gzip_tool(parts[2], 6) + b"this is not a gzip member\n" * 3,
        "zeropad": lambda: gzip_tool(parts[0], 6) + b"\x00" * 1000,
    }
    # The valid members of files that end in other bytes.
    valid = {
        "garbage": lambda: gzip_tool(parts[2], 6),
        "zeropad": lambda: gzip_tool(parts[0], 6),
    }
    wanted = sys.argv[2:] or list(makers)
    files = {name: makers[name]() for name in wanted}

    for name, data in files.items():
        with open("%s/%s.gz" % (outdir, name), "wb") as f:
            f.write(data)
        with open("%s/%s.expected" % (outdir, name), "wb") as f:
            f.write(gzip.decompress(valid[name]() if name in valid else data))


if __name__ == "__main__":
    main()
