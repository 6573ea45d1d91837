#!/usr/bin/env python3
"""Makes the seed corpus of the fuzz targets in tests/fuzz/corpus/.

Bound files come from the limpet tool itself: a few small files bound to a
tiny stand-in program at levels 0 and 6, with and without a password, an
empty binding, a mixed manifest, and damaged copies of them, all in the
classic layout; the same with the extension area, with a link and a folder,
and with the area or an entry damaged; and a tiny Windows program with a
stand-in certificate table behind its bound data, and before it. The seeds
of the other targets are cut out of those files (a compressed payload with
its plain size, an encrypted payload with its password, an extension area
with its entry count) or are known encodings from Python's own codecs.

Usage: tests/fuzz/make_corpus.py build/tools/limpet [corpus folder]
"""
import base64
import binascii
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

PASSWORD = b"fuzz-pw"  # the password FuzzBoundFile.cpp tries
STAND_IN = b"\x7fELF stand-in program\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09"
SOURCES = {
    "a.txt": b"hello, limpet\n",
    "b.txt": b"abcabcabcabc the quick brown fox " * 4,
    "empty": b"",
}


def tiny_pe():
    """A PE32+ image of 1024 bytes: headers and one section, no signature."""
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x22)
    opt = bytearray(240)
    struct.pack_into("<HBBIIIII", opt, 0, 0x20B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000)
    struct.pack_into("<QIIHHHHHHIIIIHHQQQQII", opt, 24, 0x140000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0,
                     0, 0x2000, 0x200, 0, 3, 0x8160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    sec = bytearray(40)
    sec[0:5] = b".text"
    struct.pack_into("<IIIIIIHHI", sec, 8, 0x10, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    head = bytes(dos) + b"PE\0\0" + coff + bytes(opt) + bytes(sec)
    return head + bytes(0x200 - len(head)) + b"\x31\xc0\xc3" + bytes(0x200 - 3)


SECURITY_ENTRY = 0x40 + 24 + 144  # of the tiny PE32+ image


def with_table(data, table_size=64):
    """A stand-in certificate table appended at the next multiple of 8, as a
    signer appends it, and named by the security directory."""
    data = bytearray(data) + bytes(-len(data) % 8)
    start = len(data)
    data += struct.pack("<IHH", table_size, 0x200, 2) + bytes(table_size - 8)
    struct.pack_into("<II", data, SECURITY_ENTRY, start, table_size)
    return bytes(data)


def bind(tool, work, name, args, password=None, program=STAND_IN, extension=False):
    exe = os.path.join(work, name)
    if not extension:
        args = args + ["--no-extension"]
    with open(exe, "wb") as f:
        f.write(program)
    env = dict(os.environ)
    if password is not None:
        env["LIMPET_FUZZ_PW"] = password.decode()
        args = args + ["--password-env", "LIMPET_FUZZ_PW"]
    subprocess.run([tool, "bind", exe] + args, cwd=work, env=env, check=True,
                   stdout=subprocess.DEVNULL)
    with open(exe, "rb") as f:
        return f.read()


# The layout of a bound file, enough to take one apart and damage it.
class Bound:
    def __init__(self, data):
        self.data = bytearray(data)
        size, = struct.unpack_from("<I", data, len(data) - 8)
        self.start = len(data) - 8 - size
        self.central = len(data) - 8 - 14
        _, self.count, self.dir_size, self.dir_offset = struct.unpack_from(
            "<4sHII", data, self.central)

    def area(self):
        """The extension area: the bytes between the last directory record
        and the central header."""
        end = self.start + self.dir_offset
        for _ in range(self.count):
            end += 11 + struct.unpack_from("<H", self.data, end + 9)[0]
        return bytes(self.data[end:self.central])

    def records(self):
        pos = self.start + self.dir_offset
        for _ in range(self.count):
            offset, flags, ident, name_len = struct.unpack_from("<IBiH", self.data, pos)
            yield pos, offset, flags
            pos += 11 + name_len

    def entry(self, offset):
        """(position of the entry header, stored size, plain size)"""
        pos = self.start + offset
        _, stored, plain = struct.unpack_from("<BII", self.data, pos)
        return pos, stored, plain

    def payload(self, offset):
        pos, stored, plain = self.entry(offset)
        return bytes(self.data[pos + 9:pos + 9 + stored]), plain


def damaged(bound_bytes):
    """Copies with one field or byte damaged each."""
    out = {}
    b = Bound(bound_bytes)
    recs = list(b.records())
    big = max(recs, key=lambda r: b.entry(r[1])[1])
    pos, stored, plain = b.entry(big[1])

    d = bytearray(b.data); d[pos + 9 + stored // 2] ^= 0x55
    out["damaged-payload"] = d
    d = bytearray(b.data); struct.pack_into("<I", d, pos + 5, plain * 3)
    out["damaged-plain-size-larger"] = d
    d = bytearray(b.data); struct.pack_into("<I", d, pos + 5, plain // 2)
    out["damaged-plain-size-smaller"] = d
    d = bytearray(b.data); struct.pack_into("<I", d, pos + 1, stored + 1000)
    out["damaged-stored-size"] = d
    d = bytearray(b.data); struct.pack_into("<I", d, b.central + 10, b.dir_offset + 7)
    out["damaged-directory-offset"] = d
    d = bytearray(b.data); struct.pack_into("<H", d, b.central + 4, b.count + 3)
    out["damaged-entry-count"] = d
    d = bytearray(b.data); d[b.central] ^= 0xFF
    out["damaged-central-magic"] = d
    d = bytearray(b.data); struct.pack_into("<I", d, len(d) - 8, len(d))
    out["damaged-block-size"] = d
    d = bytearray(b.data); struct.pack_into("<I", d, recs[0][0], 0xFFFFFFF0)
    out["damaged-record-offset"] = d
    # Every directory record pointing at the largest entry.
    d = bytearray(b.data)
    for rec_pos, _, _ in recs:
        struct.pack_into("<I", d, rec_pos, big[1])
        d[rec_pos + 4] = big[2]
    out["damaged-overlapping-records"] = d
    # The block cut in the middle of a payload: the tail is the last 8 bytes.
    out["damaged-cut"] = b.data[:pos + 9 + stored // 2] + b.data[-8:]
    return out


def uu(data, table):
    """UU or XX text without line breaks, from Python's own UU encoder."""
    text = b""
    for i in range(0, len(data), 45):
        text += binascii.b2a_uu(data[i:i + 45], backtick=True).rstrip(b"\n")
    uu_table = b"`" + bytes(range(33, 96))
    return text.translate(bytes.maketrans(uu_table, table))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    root = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "corpus")
    corpus = {name: {} for name in ("bound_file", "string_formats", "decompress", "decrypt", "extension")}

    with tempfile.TemporaryDirectory() as work:
        for name, content in SOURCES.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        files = list(SOURCES)
        common = ["--id-start", "1", "--name-from", "basename"]
        bound = corpus["bound_file"]
        bound["stored"] = bind(tool, work, "p0", files + ["--level", "0"] + common)
        bound["deflated"] = bind(tool, work, "p6", files + ["--level", "6"] + common)
        bound["encrypted-stored"] = bind(tool, work, "pe0", files + ["--level", "0"] + common, PASSWORD)
        bound["encrypted-deflated"] = bind(tool, work, "pe6", files + ["--level", "6"] + common, PASSWORD)
        bound["empty-binding"] = bind(tool, work, "pempty", ["--empty"])
        manifest = {"entries": [
            {"file": "a.txt", "name": "same", "id": 7, "level": 9},
            {"file": "b.txt", "name": "same", "id": 7, "level": 1, "password": PASSWORD.decode()},
            {"file": "empty", "name": "", "id": -5, "level": 6},
        ]}
        with open(os.path.join(work, "m.json"), "w") as f:
            json.dump(manifest, f)
        bound["mixed"] = bind(tool, work, "pm", ["--manifest", "m.json", "--allow-duplicates"])
        # Signed after binding: the table behind the tail; signed, then
        # bound: the block behind the table.
        pe = tiny_pe()
        bound["signed-after-binding"] = with_table(
            bind(tool, work, "ps", files + ["--level", "6"] + common, PASSWORD, program=pe))
        bound["signed-then-bound"] = with_table(pe) + bind(tool, work, "pt", files + common, program=b"")
        for name, data in damaged(bound["deflated"]).items():
            bound[name] = data
        for name, data in damaged(bound["encrypted-stored"]).items():
            if name in ("damaged-payload", "damaged-plain-size-larger", "damaged-overlapping-records"):
                bound["encrypted-" + name] = data

        # With the extension area: digests, modes, times, a link, a folder.
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "folder"))
        shutil.copy(os.path.join(work, "a.txt"), tree)
        os.symlink("a.txt", os.path.join(tree, "link"))
        # Folders that hold files: recorded by path in the folder attributes.
        nested = os.path.join(work, "nested")
        os.makedirs(os.path.join(nested, "docs", "deep"))
        shutil.copy(os.path.join(work, "a.txt"), os.path.join(nested, "docs", "deep"))
        os.chmod(os.path.join(nested, "docs"), 0o700)
        extended = {
            "extended-stored": bind(tool, work, "x0", files + ["--level", "0"] + common, extension=True),
            "extended-encrypted": bind(tool, work, "xe", files + common, PASSWORD, extension=True),
            "extended-tree": bind(tool, work, "xt", ["-r", "tree"], extension=True),
            "extended-empty-binding": bind(tool, work, "xempty", ["--empty"], extension=True),
            "extended-folders": bind(tool, work, "xf", ["-r", "nested"], extension=True),
        }
        bound.update(extended)
        b = Bound(extended["extended-encrypted"])
        area = b.central - len(b.area())
        d = bytearray(b.data); d[area + 40] ^= 0x01
        bound["extended-damaged-area"] = d
        for name, data in damaged(extended["extended-encrypted"]).items():
            if name in ("damaged-payload", "damaged-plain-size-smaller", "damaged-overlapping-records"):
                bound["extended-" + name] = data
        rec_pos, _, _ = next(Bound(extended["extended-stored"]).records())
        d = bytearray(extended["extended-stored"]); d[rec_pos + 11] ^= 0x20
        bound["extended-damaged-name"] = d

        # Extension areas: options (bit 0: make the checksum right), the
        # entry count, the area.
        for name, data in extended.items():
            b = Bound(data)
            corpus["extension"][name[len("extended-"):]] = b"\0" + struct.pack("<H", b.count) + b.area()
        for name in ("tree", "folders"):
            b = Bound(extended["extended-" + name])
            corpus["extension"][name + "-resealed"] = b"\1" + struct.pack("<H", b.count) + b.area()

    # DecompressStream: plain size, zlib data.
    b = Bound(bound["deflated"])
    for i, (_, offset, _) in enumerate(b.records()):
        payload, plain = b.payload(offset)
        corpus["decompress"]["entry%d" % i] = struct.pack("<i", plain) + payload
        if plain > 0:
            corpus["decompress"]["entry%d-short-size" % i] = struct.pack("<i", plain - 1) + payload
            corpus["decompress"]["entry%d-long-size" % i] = struct.pack("<i", plain + 100) + payload

    # DecryptStream: password length, password, payload.
    b = Bound(bound["encrypted-deflated"])
    for i, (_, offset, _) in enumerate(b.records()):
        payload, _ = b.payload(offset)
        corpus["decrypt"]["entry%d" % i] = bytes([len(PASSWORD)]) + PASSWORD + payload
    corpus["decrypt"]["wrong-password"] = b"\x05wrong" + payload
    corpus["decrypt"]["no-password"] = b"\x00" + payload

    # String formats: from and to selectors (registry order copy, HEX,
    # HEXL, MIME64, UU, XX), then the text.
    raw = b"hello, limpet \x00\xff\x10"
    xx_table = b"+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    texts = {
        "copy": (0, 3, raw),
        "hex": (1, 3, b"0x" + binascii.hexlify(raw).upper()),
        "hexl": (2, 4, b"{" + binascii.hexlify(raw) + b"}"),
        "base64": (3, 1, base64.b64encode(raw)),
        "base64-lines": (3, 5, base64.encodebytes(raw * 4)),
        "uu": (4, 3, uu(raw * 4, b"`" + bytes(range(33, 96)))),
        "xx": (5, 4, uu(raw, xx_table)),
    }
    for name, (source, target, text) in texts.items():
        corpus["string_formats"][name] = bytes([source, target]) + text

    # Seeds are written over those of the same name; other files (findings
    # kept as regression seeds) stay.
    for target, seeds in corpus.items():
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
