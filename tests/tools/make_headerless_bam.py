#!/usr/bin/python3
"""Rewrites a BAM file with other header text, keeping its binary reference
list and records (usage: make_headerless_bam.py IN.bam OUTDIR): OUTDIR/
notext.bam has no header text at all, as older files have, and nosq.bam a
text of @HD and @CO lines only, zero-padded and without a final line feed.
"""
import gzip
import struct
import sys
import zlib

EOF_BLOCK = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


def bgzf(data):
    out = []
    for at in range(0, len(data), 60000):
        piece = data[at:at + 60000]
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(piece) + c.flush()
        out.append(b"\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00BC\x02\x00" + struct.pack("<H", len(body) + 25) +
                   body + struct.pack("<II", zlib.crc32(piece), len(piece)))
    return b"".join(out) + EOF_BLOCK


def main():
    raw = gzip.open(sys.argv[1], "rb").read()
    assert raw[:4] == b"BAM\x01"
    l_text = struct.unpack_from("<i", raw, 4)[0]
    rest = raw[8 + l_text:]  # n_ref, the reference list, the records
    texts = {"notext": b"", "nosq": b"@HD\tVN:1.6\tSO:unsorted\n@CO\tno references here\x00\x00\x00"}
    for name, text in texts.items():
        with open("%s/%s.bam" % (sys.argv[2], name), "wb") as f:
            f.write(bgzf(b"BAM\x01" + struct.pack("<i", len(text)) + text + rest))


if __name__ == "__main__":
    main()
