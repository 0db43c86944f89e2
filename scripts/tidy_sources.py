#!/usr/bin/env python3
"""Prints the sources clang-tidy reads to check what a change touched: every changed source among
SOURCES and, for every changed header of src/, one source that includes it, directly or through
other headers (its own source, foo.cpp for foo.h, where that includes it). clang-tidy reports a
header's findings from any source that includes it, so one is enough.

Usage: tidy_sources.py CHANGED SOURCES...
CHANGED holds the changed paths one per line, relative to the repository root; the sources are
given the same way. Quoted includes name a path below src/ ("base/result.h") or below the root.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


class Includes:
    """The quoted includes of the repository's files, read once each."""

    def __init__(self):
        self.direct = {}
        self.closure = {}

    def of(self, path):
        if path not in self.direct:
            found = []
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            for name in INCLUDE.findall(text):
                for candidate in (os.path.join("src", name), name):
                    if os.path.isfile(candidate):
                        found.append(os.path.normpath(candidate))
                        break
            self.direct[path] = found
        return self.direct[path]

    def reached(self, source):
        """Every file the source includes, through any depth."""
        if source in self.closure:
            return self.closure[source]
        seen = set()
        stack = list(self.of(source))
        while stack:
            path = stack.pop()
            if path not in seen:
                seen.add(path)
                stack.extend(self.of(path))
        self.closure[source] = seen
        return seen


def main(argv):
    if len(argv) < 2:
        sys.exit("usage: tidy_sources.py CHANGED SOURCES...")
    changed = {os.path.normpath(p) for p in argv[1].splitlines() if p}
    sources = [os.path.normpath(s) for s in argv[2:]]
    includes = Includes()
    chosen = [s for s in sources if s in changed]
    headers = sorted(p for p in changed if p.startswith("src/") and p.endswith(".h")
                     and os.path.isfile(p))
    for header in headers:
        own = os.path.splitext(header)[0] + ".cpp"
        candidates = ([own] if own in sources else []) + sources
        for source in candidates:
            if header in includes.reached(source):
                if source not in chosen:
                    chosen.append(source)
                break
    for source in sorted(chosen):
        print(source)


if __name__ == "__main__":
    main(sys.argv)
