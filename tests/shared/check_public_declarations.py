#!/usr/bin/env python3
"""Checks that the public headers mark what the shared library must export.

Every class or struct defined at namespace level (or in an `extern "C"`
block) in a public header carries
LIMPET_API (except class templates and the header-only value types listed in
HEADER_ONLY), every routine declared there without a body carries it, and
every variable declared extern is `extern LIMPET_API`. A declaration that
misses the mark compiles, but is hidden in the shared library, and programs
fail to link when they use it.

    check_public_declarations.py header.h...
"""
import re
import sys

# Types whose every member is defined in the header.
HEADER_ONLY = {"TFormatArg", "TPActions", "TBoundBlock", "TBoundEntryInfo", "TBoundInfo", "TCertificateTable",
               "TFolderItem", "TProgressGuard", "TEntryStat"}

STARTS_NO_ROUTINE = ("namespace", "using", "template", "inline", "constexpr",
                     "static_assert", "enum", "typedef", "friend", "public:", "private:", "protected:")


def statements_at_namespace_level(text):
    """(line number, statement) for each statement that starts in column 0
    at namespace level (outside class bodies and routines), up to its first
    ';' or '{'."""
    lines = text.split("\n")
    depth = 0  # open braces
    namespaces = []  # the depths at which a namespace's brace was opened
    in_macro = False
    i = 0
    while i < len(lines):
        line = lines[i]
        if in_macro or line.startswith("#define"):
            in_macro = line.rstrip().endswith("\\")
            i += 1
            continue
        code = re.sub(r"//.*", "", line)
        start = i
        # The declarations of a C header sit in `extern "C" { ... }`, which
        # is checked as a namespace is.
        linkage_block = re.match(r'extern\s+"C"\s*\{', code) is not None
        if depth == len(namespaces) and code.strip() and not code[0].isspace() and not linkage_block \
                and not code.startswith(("#", "/*", "*", "}")):
            # A macro that declares something ends with its line.
            macro = re.match(r"[A-Z_][A-Z0-9_]*\(.*\)\s*$", code)
            while not macro and not re.search(r"[;{]", code) and i + 1 < len(lines):
                i += 1
                code += " " + re.sub(r"//.*", "", lines[i]).strip()
            yield start + 1, code
        for c in code:
            if c == "{":
                depth += 1
            elif c == "}":
                depth -= 1
                if namespaces and namespaces[-1] == depth:
                    namespaces.pop()
        if (code.startswith("namespace") and "{" in code) or linkage_block:
            namespaces.append(depth - 1)
        i += 1


def check(path):
    problems = []
    text = open(path, encoding="utf-8").read()
    previous = ""
    for number, statement in statements_at_namespace_level(text):
        where = "%s:%d" % (path, number)
        templated = previous.startswith("template")
        previous = statement
        m = re.match(r"(class|struct)\s+(LIMPET_API\s+)?(\w+)", statement)
        if m:
            if "{" not in statement.split(";")[0]:
                continue  # a declaration only
            if not m.group(2) and not templated and m.group(3) not in HEADER_ONLY:
                problems.append("%s: %s %s is not marked LIMPET_API" % (where, m.group(1), m.group(3)))
            continue
        if statement.startswith("extern"):
            if not statement.startswith("extern LIMPET_API "):
                problems.append("%s: not `extern LIMPET_API`: %s" % (where, statement.strip()))
            continue
        if statement.startswith(STARTS_NO_ROUTINE) or templated:
            continue
        if statement.startswith("LIMPET_DECLARE_ERROR("):
            problems.append("%s: the library's errors are declared with LIMPET_DECLARE_LIBRARY_ERROR" % where)
            continue
        if re.match(r"[A-Z_]+\(", statement):
            continue  # a macro that declares something (checked where it is defined)
        # The C header marks its functions LIMPET_C_API, which is LIMPET_API
        # without the C++ headers' need of C++20.
        if "(" in statement and statement.rstrip().endswith(";") and not statement.startswith(
                ("LIMPET_API ", "LIMPET_C_API ")):
            problems.append("%s: routine not marked LIMPET_API: %s" % (where, statement.strip()))
    return problems


def main():
    problems = []
    for path in sys.argv[1:]:
        problems += check(path)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
