#!/usr/bin/python3
"""Damages one record of a BAM file for the tests of malformed input.

  bam_patch_record.py IN OUT NAME OFFSET VALUE [OFFSET VALUE ...]

Sets byte OFFSET (counted from the record's block_size) of the record whose
read name is NAME to VALUE, for every pair given, and writes the stream
back as BGZF blocks.
"""
import gzip
import struct
import sys
import zlib

EOF_BLOCK = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


def block(raw):
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
    comp = c.compress(raw) + c.flush()
    head = struct.pack("<BBBBIBBHBBHH", 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, len(comp) + 25)
    return head + comp + struct.pack("<II", zlib.crc32(raw) & 0xffffffff, len(raw))


src, dst, name = sys.argv[1], sys.argv[2], sys.argv[3].encode()
pairs = [(int(sys.argv[i]), int(sys.argv[i + 1])) for i in range(4, len(sys.argv) - 1, 2)]
raw = bytearray(gzip.decompress(open(src, "rb").read()))
p = 8 + struct.unpack("<i", raw[4:8])[0]
n_ref = struct.unpack("<i", raw[p:p + 4])[0]
p += 4
for _ in range(n_ref):
    p += 8 + struct.unpack("<i", raw[p:p + 4])[0]
while raw[p + 36:p + 37 + len(name)] != name + b"\0":
    p += 4 + struct.unpack("<i", raw[p:p + 4])[0]
for offset, value in pairs:
    raw[p + offset] = value
with open(dst, "wb") as out:
    for i in range(0, len(raw), 60000):
        out.write(block(bytes(raw[i:i + 60000])))
    out.write(EOF_BLOCK)
