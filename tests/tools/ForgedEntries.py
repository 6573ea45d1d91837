#!/usr/bin/env python3
"""Bound blocks that a hostile writer made, written from the format's
description alone (ExtensionWriter.block): a folder entry with a payload, a
link with an empty target or a zero byte in it, and reserved bits set in the
extension area. Each is reported, naming the entry or the field, and none is
restored in part or in silence.

Usage: ForgedEntries.py LIMPET
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ExtensionWriter import block  # noqa: E402


def with_area_patched(data, patch):
    """The bound file with patch(area) applied to its extension area and the
    area's checksum made to fit again."""
    at = data.rindex(b"LQEX")
    size = struct.unpack_from("<I", data, at + 8)[0]
    area = bytearray(data[at:at + size])
    patch(area)
    area[-32:] = hashlib.sha256(bytes(area[:-32])).digest()
    return data[:at] + bytes(area) + data[at + size:]


def attributes_at(area, entries):
    """Where the attributes table's items start: after the area header, the
    entry digests and the directory digests."""
    return 16 + (8 + 8 + 41 * entries) + (8 + 8 + 32 * entries) + 8 + 8


def run(limpet, folder, *args):
    result = subprocess.run([limpet] + list(args), cwd=folder, capture_output=True)
    return result.returncode, result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")


def main():
    limpet = sys.argv[1]
    good = ("a.txt", -1, 0, b"alpha", 0o644, 1700000000, 0)
    cases = [
        ("a folder entry with a payload", block([(b"dir", -1, 2, b"x", 0o755, 1700000000, 0), (b"a.txt",) + good[1:]]),
         "dir", "a folder entry that holds 1 bytes"),
        ("a link with an empty target", block([(b"link", -1, 1, b"", 0o777, 1700000000, 0), (b"a.txt",) + good[1:]]),
         "link", "empty target"),
    ]
    nul = block([(b"link", -1, 1, b"a.txt\0/etc/passwd", 0o777, 1700000000, 0), (b"a.txt",) + good[1:]])
    reserved_cases = [
        ("the area's flags", lambda area: struct.pack_into("<I", area, 12, 1)),
        ("the flags of record 0", lambda area: struct.pack_into("<H", area, 16 + 2, 2)),
        ("the attributes of entry 1", lambda area: area.__setitem__(attributes_at(area, 2) + 16, 0x83)),
        ("the attributes of entry 0", lambda area: struct.pack_into("<H", area, attributes_at(area, 2) + 2, 0o10644)),
    ]
    plain = block([(b"a.txt",) + good[1:], (b"b.txt", -1, 0, b"bravo", 0o644, 1700000000, 0)])
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "program")

        def write(data):
            with open(program, "wb") as f:
                f.write(b"\x7fELF stand-in" + data)

        # Each names the entry (verify by its index and name, extract-all as
        # entry 0 "name") and why.
        for what, data, entry, reason in cases:
            write(data)
            for args in (["verify", "program"], ["extract-all", "program", "-C", "out-" + what[2:6]]):
                code, text = run(limpet, folder, *args)
                if code != 1 or entry not in text or reason not in text:
                    print(f"{what}: {' '.join(args)} exited {code}:\n{text}")
                    failures += 1
            if os.path.lexists(os.path.join(folder, "out-" + what[2:6], entry)):
                print(f"{what}: restored all the same")
                failures += 1
        # A zero byte in a target would cut it short where the system makes
        # the link.
        write(nul)
        code, text = run(limpet, folder, "extract-all", "program", "-C", "nul")
        if code != 1 or "entry 0 \"link\"" not in text or "zero byte" not in text:
            print(f"a zero byte in a link's target: exited {code}:\n{text}")
            failures += 1
        if os.path.lexists(os.path.join(folder, "nul", "link")):
            print("a zero byte in a link's target: the link was made")
            failures += 1
        for field, patch in reserved_cases:
            write(with_area_patched(plain, patch))
            code, text = run(limpet, folder, "verify", "program")
            if code != 1 or "reserved bits are set in " + field not in text:
                print(f"reserved bits in {field}: verify exited {code}:\n{text}")
                failures += 1
            code, text = run(limpet, folder, "info", "program")
            if "reserved bits are set in " + field not in text:
                print(f"reserved bits in {field}: info says:\n{text}")
                failures += 1
    if failures:
        sys.exit(1)
    print("every forged entry and reserved bit was reported")


if __name__ == "__main__":
    main()
