#!/usr/bin/env python3
"""Writes the binary file of a LINCOMB section from a text table.

    python3 examples/lincomb.py TABLE.txt OUT.lincomb

The table has one line per weight: block name, 1-based position inside the
block, weight (blank-separated; '#' starts a comment). A block is the
predictor, a latent component or a fixed effect, named by its section; the
lines of one block need not be adjacent. The file holds one record: int32
number of blocks, then per block int32 name length, the name and a NUL byte,
int32 number of pairs, the positions as int32 and the weights as float64, in
native byte order. Standard library only.
"""

import struct
import sys


def read_table(path):
    """[(block, [(position, weight), ...]), ...] in order of first appearance."""
    blocks = {}
    with open(path) as f:
        for lineno, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) != 3:
                raise ValueError("%s:%d: want 'block position weight', got %r" % (path, lineno, line.strip()))
            name, pos, weight = fields[0], int(fields[1]), float(fields[2])
            if pos < 1:
                raise ValueError("%s:%d: positions count from 1, got %d" % (path, lineno, pos))
            blocks.setdefault(name, []).append((pos, weight))
    if not blocks:
        raise ValueError("%s: no weights" % path)
    return list(blocks.items())


def record(blocks):
    """The bytes of one LINCOMB record for [(block, [(position, weight), ...]), ...]."""
    out = [struct.pack("=i", len(blocks))]
    for name, pairs in blocks:
        raw = name.encode("utf-8")
        out.append(struct.pack("=i", len(raw)) + raw + b"\0")
        out.append(struct.pack("=i", len(pairs)))
        out.append(struct.pack("=%di" % len(pairs), *[p for p, _ in pairs]))
        out.append(struct.pack("=%dd" % len(pairs), *[w for _, w in pairs]))
    return b"".join(out)


def write(table_path, out_path):
    with open(out_path, "wb") as f:
        f.write(record(read_table(table_path)))


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: python3 examples/lincomb.py TABLE.txt OUT.lincomb")
    try:
        write(argv[0], argv[1])
    except (OSError, ValueError) as e:
        sys.exit("lincomb.py: %s" % e)


if __name__ == "__main__":
    main(sys.argv[1:])
