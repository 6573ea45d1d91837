#!/usr/bin/env python3
"""read_with_ctypes: reads a file bound to a program from Python, through
Limpet's C interface (limpet_c.h) and the standard ctypes module; nothing
to compile.

    read_with_ctypes.py PROGRAM NAME [-o OUT] [--password-env VAR] [--library PATH]

Prints what the entry NAME of PROGRAM is (its size, compression level,
whether it is encrypted, the SHA-256 digest its binding records of its
stored bytes), then reads it twice: whole, into a buffer the library
allocates, written to OUT when given; and as a stream, in pieces, whose
SHA-256 it prints. The password of an encrypted entry comes from the
environment variable VAR. The library is liblimpet as the system finds it,
or the file --library names (such as build/library/liblimpet.so).
"""
import argparse
import ctypes
import ctypes.util
import hashlib
import os
import sys

# limpet_status
LIMPET_OK = 0
STATUS_NAMES = ["ok", "not found", "is a folder", "link error", "password", "damaged", "not bound", "I/O",
                "invalid argument", "out of memory", "other"]
KIND_NAMES = ["file", "symbolic link", "folder"]


class EntryStat(ctypes.Structure):
    """struct limpet_entry_stat, field for field."""
    _fields_ = [
        ("size", ctypes.c_int64),
        ("modified_seconds", ctypes.c_int64),
        ("modified_nanoseconds", ctypes.c_uint32),
        ("mode", ctypes.c_uint32),
        ("kind", ctypes.c_int32),
        ("index", ctypes.c_int32),
        ("level", ctypes.c_int32),
        ("encrypted", ctypes.c_int32),
        ("has_mode", ctypes.c_int32),
        ("has_modified_time", ctypes.c_int32),
        ("has_digest", ctypes.c_int32),
        ("digest", ctypes.c_uint8 * 32),
    ]


class LimpetError(Exception):
    def __init__(self, status, message):
        name = STATUS_NAMES[status] if 0 <= status < len(STATUS_NAMES) else str(status)
        super().__init__("%s (%s)" % (message, name))
        self.status = status


def load(path=None):
    """liblimpet with the argument and result types of the calls used here."""
    library = ctypes.CDLL(path or ctypes.util.find_library("limpet") or "liblimpet.so.0")
    p = ctypes.c_void_p
    status = ctypes.c_int
    library.limpet_last_error_message.restype = ctypes.c_char_p
    library.limpet_last_error_message.argtypes = []
    for name, arguments in {
        "limpet_reader_open": [ctypes.c_char_p, ctypes.POINTER(p)],
        "limpet_stat": [p, ctypes.c_char_p, ctypes.POINTER(EntryStat)],
        "limpet_read_file": [p, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                             ctypes.POINTER(ctypes.c_size_t)],
        "limpet_stream_open": [p, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(p)],
        "limpet_stream_read": [p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)],
    }.items():
        getattr(library, name).restype = status
        getattr(library, name).argtypes = arguments
    for name in ("limpet_reader_close", "limpet_stream_close", "limpet_free"):
        getattr(library, name).restype = None
        getattr(library, name).argtypes = [p]
    return library


def check(library, status):
    if status != LIMPET_OK:
        raise LimpetError(status, library.limpet_last_error_message().decode("utf-8", "replace"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("name")
    parser.add_argument("-o", "--output")
    parser.add_argument("--password-env")
    parser.add_argument("--library")
    args = parser.parse_args()
    password = os.environ.get(args.password_env) if args.password_env else None
    if password is not None:
        password = os.fsencode(password)  # the bytes the environment holds

    limpet = load(args.library)
    reader = ctypes.c_void_p()
    try:
        check(limpet, limpet.limpet_reader_open(os.fsencode(args.program), ctypes.byref(reader)))
        name = args.name.encode("utf-8")

        stat = EntryStat()
        check(limpet, limpet.limpet_stat(reader, name, ctypes.byref(stat)))
        print("name      %s" % args.name)
        print("kind      %s" % KIND_NAMES[stat.kind])
        print("size      %d" % stat.size)
        print("level     %d" % stat.level)
        print("encrypted %s" % ("yes" if stat.encrypted else "no"))
        print("digest    %s" % (bytes(stat.digest).hex() if stat.has_digest else "-"))

        # Whole: the library allocates the buffer, limpet_free gives it back.
        data = ctypes.POINTER(ctypes.c_uint8)()
        size = ctypes.c_size_t()
        check(limpet, limpet.limpet_read_file(reader, name, password, ctypes.byref(data), ctypes.byref(size)))
        try:
            content = ctypes.string_at(data, size.value) if size.value else b""
        finally:
            limpet.limpet_free(data)
        print("read      %d bytes" % len(content))
        if args.output:
            with open(args.output, "wb") as out:
                out.write(content)

        # As a stream, in pieces, into a buffer of our own.
        stream = ctypes.c_void_p()
        check(limpet, limpet.limpet_stream_open(reader, name, password, ctypes.byref(stream)))
        try:
            piece = ctypes.create_string_buffer(65536)
            got = ctypes.c_size_t()
            streamed = hashlib.sha256()
            while True:
                check(limpet, limpet.limpet_stream_read(stream, piece, len(piece), ctypes.byref(got)))
                if got.value == 0:
                    break
                streamed.update(piece.raw[:got.value])
        finally:
            limpet.limpet_stream_close(stream)
        print("streamed  sha256 %s" % streamed.hexdigest())
    except LimpetError as e:
        print("read_with_ctypes: %s" % e, file=sys.stderr)
        return 1
    finally:
        limpet.limpet_reader_close(reader)
    return 0


if __name__ == "__main__":
    sys.exit(main())
