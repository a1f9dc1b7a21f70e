#!/usr/bin/python3
"""Independent reader of a version-201 ".tab" seed-table file.

Usage: read_seed_table.py FILE

Checks the layout (magic, option cells, entry count, bucket records that
tile the file, the flag byte last), the order of entries within each bucket
(quotients ascending as signed 16-bit numbers; equal keys x by value
ascending when x - x // 791 is even, descending when odd) and prints:

  header <22 header bytes in hex>
  options padding=<p> gap=<g>
  table items=<n> buckets=<B> flag=<f>
  <key> <value>        one line per entry, in file order

Exits 1 with a message on any violation.
"""
import struct
import sys


def fail(message):
    print("BAD: " + message)
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) < 8 or data[:8] != b"2zanindx":
        fail("magic")
    at = 8
    options = {}
    while True:
        if at + 2 > len(data):
            fail("option cells cut short")
        (key,) = struct.unpack_from("<h", data, at)
        at += 2
        if key == 0:
            break
        (length,) = struct.unpack_from("<h", data, at)
        at += 2
        options[key] = data[at:at + length]
        at += length
    header = data[:at]
    if at + 12 > len(data):
        fail("no entry count")
    items, buckets = struct.unpack_from("<Qi", data, at)
    at += 12
    entries = []
    total = 0
    for b in range(buckets):
        if at + 8 > len(data):
            fail("bucket %d cut short" % b)
        n, _capacity = struct.unpack_from("<ii", data, at)
        at += 8
        quotients = struct.unpack_from("<%dh" % n, data, at)
        at += 2 * n
        values = struct.unpack_from("<%dI" % n, data, at)
        at += 4 * n
        for i in range(1, n):
            q0, q1 = quotients[i - 1], quotients[i]
            if q0 > q1:
                fail("quotients out of order in bucket %d" % b)
            if q0 == q1:
                x = (b + buckets * q0) & 0xFFFFFFFF
                even = ((x - x // 791) & 0xFFFFFFFF) % 2 == 0
                if even and values[i - 1] > values[i]:
                    fail("values of key %d not ascending" % x)
                if not even and values[i - 1] < values[i]:
                    fail("values of key %d not descending" % x)
        for q, v in zip(quotients, values):
            entries.append(((b + buckets * q) & 0xFFFFFFFF, v))
        total += n
    if at + 1 != len(data):
        fail("%d bytes after the buckets, expected 1" % (len(data) - at))
    if total != items:
        fail("entry count %d but %d entries" % (items, total))

    def option(key):
        value = options.get(key)
        return struct.unpack("<h", value[:2])[0] if value is not None and len(value) >= 2 else None

    print("header " + header.hex())
    print("options padding=%s gap=%s" % (option(258), option(257)))
    print("table items=%d buckets=%d flag=%d" % (items, buckets, data[-1]))
    for key, value in entries:
        print("%d %d" % (key, value))


main()
