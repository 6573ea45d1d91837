#!/usr/bin/env python3
"""Writes every C++ example of docs/API.md (each ```cpp block) and every C
example (each ```c block) into a source file of its own, so that the test
build compiles each one as it stands, the C examples as C.

    extract_api_examples.py API.md OUTDIR

Writes OUTDIR/api_example_<line>.cpp (or .c) for the block that starts at
<line>, removes the other api_example_* files there, and prints the paths
written, one a line.

An example is the body of a function (ApiExample<line>, which nothing
calls: the examples are compiled and linked against the shared library,
never run), except where it says otherwise:
- its #include lines, which come before anything else in it, go to the top
  of its file; Limpet's headers are there only where the example includes
  them, so an example that uses a class without its header does not
  compile;
- the standard headers that examples take for granted are included for
  every one: <algorithm> <cstdint> <iostream> <memory> <span> <string>
  <vector> in C++, <stdint.h> <stdio.h> <stdlib.h> <string.h> in C;
- an HTML comment right before the block (not shown when the page is read)
  says what the example takes for granted: `<!-- example needs: DECLARATIONS
  -->` puts DECLARATIONS (statements, such as the objects an earlier
  example made) before the body, and `<!-- example at namespace level -->`
  puts the whole block at namespace level (class definitions).
"""
import os
import re
import sys

STANDARD = {
    "cpp": ["algorithm", "cstdint", "iostream", "memory", "span", "string", "vector"],
    "c": ["stdint.h", "stdio.h", "stdlib.h", "string.h"],
}
NEEDS = re.compile(r"<!--\s*example needs:(.*?)-->", re.S)
NAMESPACE_LEVEL = re.compile(r"<!--\s*example at namespace level\s*-->")


def examples(text):
    """(line, language, needs, namespace level, code) for each ```cpp and
    ```c block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        language = lines[i].strip()[3:]
        if not lines[i].strip().startswith("```") or language not in STANDARD:
            i += 1
            continue
        start = i + 1
        # The comments right before the fence, blank lines between allowed.
        comment = []
        j = i - 1
        while j >= 0:
            if lines[j].strip() == "":
                j -= 1
                continue
            if not lines[j].rstrip().endswith("-->"):
                break
            k = j
            while k >= 0 and "<!--" not in lines[k]:
                k -= 1
            comment = lines[max(k, 0):j + 1] + comment
            j = k - 1
        comment = "\n".join(comment)
        needs = " ".join(m.strip() for m in NEEDS.findall(comment))
        namespace_level = NAMESPACE_LEVEL.search(comment) is not None
        end = start
        while end < len(lines) and lines[end].strip() != "```":
            end += 1
        if end == len(lines):
            sys.exit("docs/API.md:%d: a ```%s block that does not end" % (start, language))
        yield start, language, needs, namespace_level, lines[start:end]
        i = end + 1


def source(doc, line, language, needs, namespace_level, code):
    includes = [c for c in code if c.lstrip().startswith("#include")]
    last_include = max((k for k, c in enumerate(code) if c.lstrip().startswith("#include")), default=-1)
    for k, c in enumerate(code[:max(last_include, 0)]):
        if c.strip() and not c.lstrip().startswith(("#include", "//")):
            sys.exit("%s:%d: an #include after code in an example; begin the example with its includes"
                     % (doc, line + 1 + k))
    out = ["// The example of %s at line %d, as it stands there." % (os.path.basename(doc), line)]
    out += ["#include <%s>" % h for h in STANDARD[language]]
    out += [c.strip() for c in includes]
    out.append("")
    # Errors name the lines of the page (#include lines count as empty).
    body = ["" if c.lstrip().startswith("#include") else c for c in code]
    position = '#line %d "%s"' % (line + 1, doc)
    if namespace_level:
        out.append(position)
        out += body
    else:
        parameters = "void" if language == "c" else ""
        out.append("int ApiExample%d(%s);" % (line, parameters))
        out.append("int ApiExample%d(%s) {" % (line, parameters))
        if needs:
            out.append("  " + needs)
        out.append(position)
        out += ["  " + c if c else "" for c in body]
        out.append("  return 0;")
        out.append("}")
    return "\n".join(out) + "\n"


def main():
    doc, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    written = []
    for line, language, needs, namespace_level, code in examples(text):
        path = os.path.join(outdir, "api_example_%d.%s" % (line, language))
        content = source(doc, line, language, needs, namespace_level, code)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != content:
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
        written.append(path)
    for name in os.listdir(outdir):
        path = os.path.join(outdir, name)
        if name.startswith("api_example_") and name.endswith((".cpp", ".c")) and path not in written:
            os.remove(path)
    print("\n".join(written))


if __name__ == "__main__":
    main()
