#!/usr/bin/env python3
"""Holds the tree to its map: the layers of library/layers.txt and the
README's table of headers and their sources.

    check_layout.py includes SOURCE_DIR

reads every #include of the library's folders and of the programs named in
library/layers.txt and fails on one that the table does not allow: a folder
that includes a folder above it or beside it, a folder that includes
another folder's internal/ header without the table naming it, a public
header that includes an internal one (public headers are installed alone).
It fails as well on a table that names a folder before the folders it
stands on, or an internal header that does not exist or that the folder it
is declared for does not include.

    check_layout.py headers SOURCE_DIR

reads the table under "### Headers and their sources" in README.md and
fails unless it names every header of the library once, every source file
of the library at least once, and only sources that exist and include the
header they are listed for.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_ENDINGS = (".h", ".cpp", ".h.in")


class Layers:
    """The table: folders lowest first, what each stands on, the internal
    headers each may include from other folders."""

    def __init__(self, path):
        self.order = []        # folder names, lowest first
        self.library = set()   # names of library folders (below library/)
        self.below = {}        # name -> the folders it names
        self.internal = {}     # name -> set of "folder/internal/Header.h"
        self.problems = []
        with open(path, encoding="utf-8") as table:
            for number, line in enumerate(table, 1):
                words = line.split("#", 1)[0].split()
                if not words:
                    continue
                where = f"{path}:{number}"
                kind, rest = words[0], words[1:]
                if kind in ("library", "program") and rest:
                    name = rest[0]
                    if name in self.below:
                        self.problems.append(f"{where}: {name} is listed twice")
                    for lower in rest[1:]:
                        if lower not in self.below:
                            self.problems.append(
                                f"{where}: {name} stands on {lower}, which is not listed before it")
                    self.order.append(name)
                    self.below[name] = rest[1:]
                    if kind == "library":
                        self.library.add(name)
                elif kind == "internal" and len(rest) >= 2:
                    if rest[0] not in self.below:
                        self.problems.append(f"{where}: {rest[0]} is not listed before")
                    self.internal.setdefault(rest[0], set()).update(rest[1:])
                else:
                    self.problems.append(f"{where}: cannot read this line")

    def reachable(self, name):
        """The folders whose public headers `name` may include."""
        seen = set()
        todo = [name]
        while todo:
            folder = todo.pop()
            if folder not in seen:
                seen.add(folder)
                todo.extend(self.below.get(folder, []))
        return seen

    def path(self, name):
        return os.path.join("library", name) if name in self.library else name


class Header:
    def __init__(self, path, folder, internal, public):
        self.path = path          # relative to the source folder, with /
        self.folder = folder      # the folder of the table it belongs to
        self.internal = internal  # below an internal/ folder
        self.public = public      # a library header that is installed


def sources(root, layers):
    """(relative path, folder) of every source file of the folders."""
    for folder in layers.order:
        top = os.path.join(root, layers.path(folder))
        for directory, subdirectories, files in os.walk(top):
            subdirectories.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_ENDINGS):
                    path = os.path.relpath(os.path.join(directory, name), root)
                    yield path.replace(os.sep, "/"), folder


def classify(path, folder, layers):
    parts = path.split("/")
    internal = "internal" in parts[:-1]
    public = (folder in layers.library and len(parts) == 3 and parts[2].endswith((".h", ".h.in")))
    return Header(path, folder, internal, public)


def check_includes(root, layers):
    problems = list(layers.problems)
    files = list(sources(root, layers))
    by_name = {}
    for path, folder in files:
        if path.endswith((".h", ".h.in")):
            name = os.path.basename(path)
            if name.endswith(".in"):
                name = name[:-3]
            by_name.setdefault(name, []).append(classify(path, folder, layers))

    used_internal = set()
    for path, folder in files:
        including = classify(path, folder, layers)
        allowed = layers.reachable(folder)
        declared = layers.internal.get(folder, set())
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, name = match.groups()
                if quote == "<" and name.startswith("limpet/"):
                    name = name[len("limpet/"):]
                elif quote == "<":
                    continue
                target = resolve(root, path, folder, name, by_name)
                where = f"{path}:{number}: {name}"
                if target is None:
                    continue  # a system or third-party header, or one the build writes
                if isinstance(target, list):
                    problems.append(where + " could be any of " + ", ".join(h.path for h in target))
                    continue
                if including.public and target.internal:
                    problems.append(f"{where} is internal ({target.path}), and public headers are installed without it")
                if target.folder == folder:
                    continue
                if target.folder not in allowed:
                    problems.append(
                        f"{where} belongs to {target.folder}, which {folder} may not include "
                        f"({folder} stands on {', '.join(sorted(allowed - {folder})) or 'nothing'})")
                elif target.internal:
                    internal_path = target.path[len("library/"):]
                    used_internal.add((folder, internal_path))
                    if internal_path not in declared:
                        problems.append(
                            f"{where} is internal to {target.folder} ({target.path}); "
                            f"library/layers.txt does not let {folder} include it")

    for folder, headers in sorted(layers.internal.items()):
        for header in sorted(headers):
            owner = header.split("/", 1)[0]
            if not os.path.isfile(os.path.join(root, "library", header)) or "/internal/" not in header:
                problems.append(f"library/layers.txt: {header} (declared for {folder}) is no internal header")
            elif owner not in layers.reachable(folder) or owner == folder:
                problems.append(f"library/layers.txt: {header} (declared for {folder}) is not below {folder}")
            elif (folder, header) not in used_internal:
                problems.append(f"library/layers.txt: {folder} no longer includes {header}")
    return problems


def resolve(root, path, folder, name, by_name):
    """The header an include names: beside the including file first, then
    by its name anywhere in the folders (in the includer's own folder
    first). None for a header from elsewhere; a list when it is ambiguous."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
    candidates = by_name.get(os.path.basename(name), [])
    for header in candidates:
        if header.path in (beside, beside + ".in"):
            return header
    own = [header for header in candidates if header.folder == folder]
    if len(own) == 1:
        return own[0]
    if len(own) > 1:
        return own
    if len(candidates) == 1:
        return candidates[0]
    return candidates or None


HEADER_TABLE = "### Headers and their sources"
CELL_PATH = re.compile(r"`([^`]+)`")


def check_header_table(root):
    problems = []
    library = os.path.join(root, "library")
    headers, cpps = set(), set()
    for directory, _, files in os.walk(library):
        for name in files:
            path = os.path.relpath(os.path.join(directory, name), library).replace(os.sep, "/")
            if name.endswith((".h", ".h.in")):
                headers.add(path)
            elif name.endswith(".cpp"):
                cpps.add(path)
    rows = {}
    listed = set()
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        inside = False
        for number, line in enumerate(readme, 1):
            if line.startswith("#"):
                inside = line.strip() == HEADER_TABLE
                continue
            if not inside or not line.startswith("| `"):
                continue
            cells = line.strip().strip("|").split("|")
            where = f"README.md:{number}"
            header = CELL_PATH.findall(cells[0])
            sources = [path for path in CELL_PATH.findall(cells[1]) if path.endswith(".cpp")] if len(cells) > 1 else []
            if len(header) != 1:
                problems.append(f"{where}: a row names one header in its first column")
                continue
            header = header[0]
            if header in rows:
                problems.append(f"{where}: {header} is listed again (first at line {rows[header]})")
            rows[header] = number
            if header not in headers:
                problems.append(f"{where}: library/{header} does not exist")
            included = os.path.basename(header)
            if included.endswith(".in"):
                included = included[:-3]
            for source in sources:
                listed.add(source)
                path = os.path.join(library, source)
                if source not in cpps:
                    problems.append(f"{where}: library/{source} does not exist")
                    continue
                with open(path, encoding="utf-8", errors="replace") as text:
                    names = [m.group(2) for m in map(INCLUDE.match, text) if m]
                if included not in names:
                    problems.append(f"{where}: library/{source} does not include {included}")
    if not rows:
        problems.append(f'README.md: no table under "{HEADER_TABLE}"')
    for header in sorted(headers - set(rows)):
        problems.append(f"README.md: library/{header} is missing from the table of headers")
    for source in sorted(cpps - listed):
        problems.append(f"README.md: library/{source} is listed for no header")
    return problems


def main(argv):
    if len(argv) != 3 or argv[1] not in ("includes", "headers"):
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[2]
    if argv[1] == "includes":
        layers = Layers(os.path.join(root, "library", "layers.txt"))
        problems = check_includes(root, layers)
        summary = "include(s) or declaration(s) outside the layers of library/layers.txt"
        success = "every include keeps to library/layers.txt"
    else:
        problems = check_header_table(root)
        summary = "problem(s) with the README's table of headers and their sources"
        success = "the README's table maps every header of the library to its sources"
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} {summary}")
        return 1
    print(success)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
