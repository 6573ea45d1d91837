#!/usr/bin/env python3
"""Runs examples/read_with_ctypes.py on a program that the built limpet tool
binds files to, and checks what it prints and writes against the files
themselves, with Python's own hashlib for the digests.

    check_ctypes_example.py EXAMPLE TOOL LIBRARY WORK

Exits 77 (the test is skipped) where Python's ctypes cannot load a shared
library at all.
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys


def fail(message):
    sys.exit("check_ctypes_example: " + message)


def run_example(example, library, program, name, *extra, env=None):
    command = [sys.executable, example, program, name, "--library", library, *extra]
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    facts = {}
    for line in done.stdout.splitlines():
        key, _, value = line.partition(" ")
        facts[key] = value.strip()
    return done, facts


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    example, tool, library, work = sys.argv[1:]
    try:
        import ctypes
        ctypes.CDLL(library)
    except (ImportError, OSError) as e:
        print("ctypes cannot load %s here: %s" % (library, e))
        return 77

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    program = os.path.join(work, "program")
    with open(program, "wb") as f:
        f.write(b"\x7fELF stand-in program bytes\n" * 64)
    files = {
        # Compressed at level 6.
        "tides.txt": b"".join(b"tide %d high water at %02d:%02d\n" % (i, i % 24, i % 60) for i in range(20000)),
        # Random bytes, which the tool stores as they are (level 0): the
        # digest of the stored bytes is then the file's own SHA-256.
        "noise.bin": random.Random(29).randbytes(70000),
        "secret.txt": b"the plain secret\n" * 50,
    }
    for name, content in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(content)
    env = dict(os.environ, SECRET_PASSWORD="KelpForest")
    for command in ([tool, "bind", program, "tides.txt", "noise.bin", "--level", "6", "-q"],
                    [tool, "add", program, "secret.txt", "--level", "9", "--password-env", "SECRET_PASSWORD", "-q"]):
        subprocess.run(command, cwd=work, env=env, check=True)

    expected_levels = {"tides.txt": "6", "noise.bin": "0", "secret.txt": "9"}
    for name, content in files.items():
        output = os.path.join(work, "out-" + name)
        extra = ["-o", output] + (["--password-env", "SECRET_PASSWORD"] if name == "secret.txt" else [])
        done, facts = run_example(example, library, program, name, *extra, env=env)
        if done.returncode != 0:
            fail("%s: the example failed (%d): %s%s" % (name, done.returncode, done.stdout, done.stderr))
        want = {
            "name": name,
            "kind": "file",
            "size": str(len(content)),
            "level": expected_levels[name],
            "encrypted": "yes" if name == "secret.txt" else "no",
            "read": "%d bytes" % len(content),
            "streamed": "sha256 " + hashlib.sha256(content).hexdigest(),
        }
        if name == "noise.bin":
            want["digest"] = hashlib.sha256(content).hexdigest()
        for key, value in want.items():
            if facts.get(key) != value:
                fail("%s: %s is %r, expected %r\n%s" % (name, key, facts.get(key), value, done.stdout))
        if len(facts.get("digest", "")) != 64:
            fail("%s: no digest: %r" % (name, facts.get("digest")))
        with open(output, "rb") as f:
            if f.read() != content:
                fail("%s: the bytes written are not the file's" % name)

    # Failures come back as the library's message and status.
    for name, extra, expected in [
        ("missing.txt", [], 'Cannot find the file entry "missing.txt". (not found)'),
        ("secret.txt", [], "(password)"),
    ]:
        done, _ = run_example(example, library, program, name, *extra)
        if done.returncode != 1 or expected not in done.stderr:
            fail("%s: exit %d, %r; expected a message with %r" % (name, done.returncode, done.stderr, expected))
    done, _ = run_example(example, library, os.path.join(work, "tides.txt"), "tides.txt")
    if done.returncode != 1 or "(not bound)" not in done.stderr:
        fail("a file without a binding: exit %d, %r" % (done.returncode, done.stderr))
    print("read_with_ctypes.py read %d entries through the C interface" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
