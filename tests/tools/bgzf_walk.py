#!/usr/bin/python3
"""Walks a BGZF file block by block and checks every block against the
format: gzip member header with the "BC" extra field, BSIZE, raw deflate
data that inflates to ISIZE bytes (at most 65,536) with the stored CRC-32,
and the 28-byte empty block at the end.

Usage: bgzf_walk.py FILE [--payload OUT]
Prints "blocks=N bytes=M" and exits 0 when the file is sound; prints the
first fault and exits 1 otherwise.  --payload writes the inflated stream."""
import sys
import zlib

EOF_BLOCK = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


def walk(data):
    offset = 0
    blocks = 0
    payload = []
    last = None
    while offset < len(data):
        if len(data) - offset < 18:
            raise ValueError("truncated block header at %d" % offset)
        head = data[offset:offset + 18]
        if head[0] != 31 or head[1] != 139 or head[2] != 8 or head[3] != 4:
            raise ValueError("bad gzip magic/method/flags at %d" % offset)
        if head[4:8] != b"\0\0\0\0" or head[8] != 0 or head[9] != 255:
            raise ValueError("bad MTIME/XFL/OS at %d" % offset)
        xlen = head[10] | head[11] << 8
        if xlen != 6 or head[12:14] != b"BC" or (head[14] | head[15] << 8) != 2:
            raise ValueError("bad BC extra field at %d" % offset)
        bsize = (head[16] | head[17] << 8) + 1
        if bsize < 26 or offset + bsize > len(data):
            raise ValueError("bad BSIZE %d at %d" % (bsize, offset))
        block = data[offset:offset + bsize]
        crc = int.from_bytes(block[-8:-4], "little")
        isize = int.from_bytes(block[-4:], "little")
        if isize > 65536:
            raise ValueError("ISIZE %d over 65536 at %d" % (isize, offset))
        inflater = zlib.decompressobj(-15)
        plain = inflater.decompress(block[18:-8])
        plain += inflater.flush()
        if not inflater.eof or inflater.unused_data:
            raise ValueError("deflate data does not end with the block at %d" % offset)
        if len(plain) != isize:
            raise ValueError("ISIZE %d but %d bytes inflated at %d" % (isize, len(plain), offset))
        if zlib.crc32(plain) & 0xffffffff != crc:
            raise ValueError("CRC-32 mismatch at %d" % offset)
        payload.append(plain)
        last = block
        blocks += 1
        offset += bsize
    if last != EOF_BLOCK:
        raise ValueError("file does not end with the 28-byte EOF block")
    return blocks, b"".join(payload)


def main():
    args = sys.argv[1:]
    out = None
    if "--payload" in args:
        i = args.index("--payload")
        out = args[i + 1]
        del args[i:i + 2]
    with open(args[0], "rb") as f:
        data = f.read()
    try:
        blocks, payload = walk(data)
    except ValueError as error:
        print("BGZF fault: %s" % error)
        return 1
    if out:
        with open(out, "wb") as f:
            f.write(payload)
    print("blocks=%d bytes=%d" % (blocks, len(payload)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
