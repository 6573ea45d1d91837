#!/usr/bin/env python3
"""Writes bound blocks with the extension area from the format's description
alone, with Python's own SHA-256, and compares them with what the tool
writes and with the worked example of docs/FORMAT.md.

Usage: ExtensionWriter.py LIMPET FORMAT.md
"""
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile


def table(kind, algorithm, item_size, items):
    body = struct.pack("<BBHI", algorithm, 0, item_size, len(items)) + b"".join(items)
    return struct.pack("<HHI", kind, 0, len(body)) + body


def folder_record(folders):
    """folders: (path, mode, seconds, nanoseconds), sorted by path."""
    items = b"".join(struct.pack("<BBHqIH", 3, 2, mode, seconds, nanoseconds, len(path)) + path
                     for path, mode, seconds, nanoseconds in folders)
    body = struct.pack("<BBHI", 0, 0, 16, len(folders)) + items
    return struct.pack("<HHI", 4, 0, len(body)) + body


def block(entries, folders=()):
    """entries: (name, id, kind, payload, mode, seconds, nanoseconds), stored
    at level 0 without a password; folders: those that hold entries."""
    records, directory, digests, record_digests, attributes = b"", b"", [], [], []
    for name, ident, kind, payload, mode, seconds, nanoseconds in entries:
        header = struct.pack("<BII", 0, len(payload), len(payload))
        entry = struct.pack("<IBiH", len(records), 0, ident, len(name)) + name
        records += header + payload
        directory += entry
        digests.append(header + hashlib.sha256(payload).digest())
        record_digests.append(hashlib.sha256(entry).digest())
        attributes.append(struct.pack("<BBHqI", 3, kind, mode, seconds, nanoseconds))
    body = table(1, 1, 41, digests) + table(2, 1, 32, record_digests) + table(3, 0, 16, attributes)
    if folders:
        body += folder_record(folders)
    area = b"LQEX" + struct.pack("<HHII", 1, 16, 16 + len(body) + 32, 0) + body
    area += hashlib.sha256(area).digest()
    central = b"LQ\x05\x06" + struct.pack("<HII", len(entries), len(directory) + len(area), len(records))
    data = records + directory + area + central
    return data + struct.pack("<I", len(data)) + b"LQ\x08\x07"


def bind(limpet, folder, args):
    program = os.path.join(folder, "program")
    with open(program, "wb"):
        pass
    subprocess.run([limpet, "bind", program, "--level", "0", "-q"] + args, check=True, cwd=folder)
    with open(program, "rb") as f:
        return f.read()


def touch(path, mode, seconds, nanoseconds, link=False):
    if not link:
        os.chmod(path, mode)
    os.utime(path, ns=(0, seconds * 1000000000 + nanoseconds), follow_symlinks=not link)


def main():
    limpet, format_md = sys.argv[1], sys.argv[2]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        # The worked example: one file.
        path = os.path.join(folder, "a.txt")
        with open(path, "wb") as f:
            f.write(b"abc")
        touch(path, 0o644, 1700000000, 500000000)
        expected = block([(b"a.txt", 7, 0, b"abc", 0o644, 1700000000, 500000000)])
        if bind(limpet, folder, ["a.txt", "--id-start", "7"]) != expected:
            print("the tool's bytes differ from the independent writer's for the worked example")
            failures += 1
        with open(format_md, encoding="utf-8") as f:
            text = f.read()
        rows = re.search(r"<!-- extended-example -->(.*?)<!-- /extended-example -->", text, re.S).group(1)
        documented = bytes.fromhex("".join(re.findall(r"^\| [0-9A-F]{2} \| ([0-9A-F ]+) \|$", rows, re.M)))
        if documented != expected[:-8]:
            print("docs/FORMAT.md's worked example differs from the independent writer's bytes")
            failures += 1
        rows = re.search(r"<!-- folder-example -->(.*?)<!-- /folder-example -->", text, re.S).group(1)
        documented = bytes.fromhex("".join(re.findall(r"^\| [0-9A-F]{2} \| ([0-9A-F ]+) \|$", rows, re.M)))
        if documented != folder_record([(b"docs", 0o750, 1700000000, 0), (b"docs/old", 0o1700, 1600000000, 500000000)]):
            print("docs/FORMAT.md's folder record differs from the independent writer's bytes")
            failures += 1

        # A tree: a script, a symbolic link and an empty folder.
        tree = os.path.join(folder, "tree")
        os.makedirs(os.path.join(tree, "empty"))
        with open(os.path.join(tree, "run.sh"), "wb") as f:
            f.write(b"#!/bin/sh\n")
        touch(os.path.join(tree, "run.sh"), 0o755, -86400, 1)
        os.symlink("run.sh", os.path.join(tree, "link"))
        touch(os.path.join(tree, "link"), 0, 1000000000, 0, link=True)
        touch(os.path.join(tree, "empty"), 0o700, 2000000000, 999999999)
        expected = block([
            (b"empty", -1, 2, b"", 0o700, 2000000000, 999999999),
            (b"link", -1, 1, b"run.sh", 0o777, 1000000000, 0),
            (b"run.sh", -1, 0, b"#!/bin/sh\n", 0o755, -86400, 1),
        ])
        if bind(limpet, folder, ["-r", "tree"]) != expected:
            print("the tool's bytes differ from the independent writer's for a tree with a link and a folder")
            failures += 1

        # Folders that hold files: their modes and times by path.
        nested = os.path.join(folder, "nested")
        os.makedirs(os.path.join(nested, "docs", "old"))
        for name in ("docs/a.txt", "docs/old/b.txt"):
            with open(os.path.join(nested, name), "wb") as f:
                f.write(name.encode())
            touch(os.path.join(nested, name), 0o640, 1500000000, 0)
        touch(os.path.join(nested, "docs", "old"), 0o700, 1400000000, 250)
        touch(os.path.join(nested, "docs"), 0o1750, -5, 7)
        expected = block([
            (b"docs/a.txt", -1, 0, b"docs/a.txt", 0o640, 1500000000, 0),
            (b"docs/old/b.txt", -1, 0, b"docs/old/b.txt", 0o640, 1500000000, 0),
        ], [(b"docs", 0o1750, -5, 7), (b"docs/old", 0o700, 1400000000, 250)])
        if bind(limpet, folder, ["-r", "nested"]) != expected:
            print("the tool's bytes differ from the independent writer's for folders that hold files")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
