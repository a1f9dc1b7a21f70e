#!/usr/bin/python3
"""Rewrites or damages BGZF files for the read-pair engine tests.

  reblock IN OUT SIZE [--random]  re-cut the BAM stream into blocks of SIZE bytes
  noeof IN OUT                    drop the 28-byte end-of-file block
  cut IN OUT                      cut the file in the middle of a block
  flip IN OUT WHERE               flip a byte in the middle block's header
                                  (magic, bsize) or deflate data (data)
  blocks IN                       print the offset of every block
"""
import gzip
import random
import struct
import sys
import zlib

EOF_BLOCK = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")

def blocks(data):
    out = []
    p = 0
    while p < len(data):
        xlen = struct.unpack("<H", data[p + 10:p + 12])[0]
        bsize = None
        q = p + 12
        while q < p + 12 + xlen:
            si1, si2, slen = data[q], data[q + 1], struct.unpack("<H", data[q + 2:q + 4])[0]
            if si1 == 66 and si2 == 67:
                bsize = struct.unpack("<H", data[q + 4:q + 6])[0]
            q += 4 + slen
        out.append((p, bsize + 1))
        p += bsize + 1
    return out

def block(raw, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8)
    comp = c.compress(raw) + c.flush()
    head = struct.pack("<BBBBIBBHBBHH", 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, len(comp) + 25)
    return head + comp + struct.pack("<II", zlib.crc32(raw) & 0xffffffff, len(raw))

cmd = sys.argv[1]
data = open(sys.argv[2], "rb").read()
if cmd == "blocks":
    for off, size in blocks(data):
        print(off, size)
    sys.exit(0)
out = open(sys.argv[3], "wb")
if cmd == "reblock":
    raw = gzip.decompress(data)
    size = int(sys.argv[4])
    rng = random.Random(11)
    p = 0
    while p < len(raw):
        n = rng.randint(1, size) if "--random" in sys.argv else size
        out.write(block(raw[p:p + n]))
        p += n
    out.write(EOF_BLOCK)
elif cmd == "noeof":
    assert data.endswith(EOF_BLOCK)
    out.write(data[:-28])
else:
    bl = [b for b in blocks(data) if b[1] != 28]
    off, size = bl[len(bl) // 2]
    d = bytearray(data)
    if cmd == "cut":
        d = d[:off + size // 2]
    elif cmd == "flip":
        where = sys.argv[4]
        at = {"magic": off, "bsize": off + 16, "data": off + 18 + (size - 26) // 2}[where]
        d[at] ^= 0x5A
    out.write(bytes(d))
out.close()
