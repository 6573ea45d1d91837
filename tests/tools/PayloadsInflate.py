#!/usr/bin/env python3
"""Binds files with the tool at every level, with one thread and with
several, and reads the result with Python alone: the bytes are the same for
any number of threads; every compressed payload is a zlib stream that
Python's zlib inflates to its source, with the FLEVEL bits zlib writes for
its level; entries that compressing would not make smaller (random bytes,
tiny and empty files) are stored as they are, at level 0.

Usage: PayloadsInflate.py LIMPET
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib


def entries(path):
    """(name, flags, payload) of every entry bound to the file at `path`."""
    data = open(path, "rb").read()
    size, magic = struct.unpack("<I4s", data[-8:])
    assert magic == b"LQ\x08\x07", "no tail"
    block = data[len(data) - 8 - size : len(data) - 8]
    magic, count, _, directory = struct.unpack("<4sHII", block[-14:])
    assert magic == b"LQ\x05\x06", "no central header"
    found, at = [], directory
    for _ in range(count):
        offset, flags, _, length = struct.unpack("<IBiH", block[at : at + 11])
        name = block[at + 11 : at + 11 + length].decode()
        at += 11 + length
        header_flags, stored, plain = struct.unpack("<BII", block[offset : offset + 9])
        assert header_flags == flags, name
        payload = block[offset + 9 : offset + 9 + stored]
        found.append((name, flags, plain, payload))
    return found


def main():
    limpet = sys.argv[1]
    rng = random.Random(21)
    words = [b"limpet ", b"kelp ", b"forest ", b"tide\n", b"rock ", b"shell "]
    text = b"".join(rng.choice(words) for _ in range(3_000_000))
    sources = {
        "text-large": text[: (17 << 20) + 12345],  # more than two segments
        "text": text[:300_000],
        "random": os.urandom(20_000),
        "random-large": os.urandom((9 << 20) + 7),  # two segments
        "tiny": b"ab",
        "empty": b"",
    }
    compressible = {"text-large", "text"}
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name, content in sources.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        program = os.urandom(4096)
        for level in range(1, 10):
            results = []
            for jobs in (1, 2):
                out = os.path.join(folder, "prog%d-%d" % (level, jobs))
                with open(out, "wb") as f:
                    f.write(program)
                subprocess.run([limpet, "bind", out, *sources, "--level", str(level), "--jobs", str(jobs), "-q"],
                               cwd=folder, check=True)
                results.append(open(out, "rb").read())
            if results[0] != results[1]:
                failures.append("level %d: --jobs 1 and --jobs 2 differ" % level)
            zlib_header = zlib.compress(b"x", level)[:2]
            for name, flags, plain, payload in entries(os.path.join(folder, "prog%d-1" % level)):
                content = sources[name]
                what = "level %d, %s" % (level, name)
                if plain != len(content):
                    failures.append("%s: plain size %d, not %d" % (what, plain, len(content)))
                if name in compressible:
                    if flags != level:
                        failures.append("%s: stored at level %d" % (what, flags))
                    elif payload[:2] != zlib_header:
                        failures.append("%s: header %s, zlib writes %s" % (what, payload[:2].hex(), zlib_header.hex()))
                    elif zlib.decompress(payload) != content:
                        failures.append("%s: does not inflate to its source" % what)
                elif flags != 0 or payload != content:
                    failures.append("%s: not stored as it is (level %d, %d bytes)" % (what, flags, len(payload)))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
