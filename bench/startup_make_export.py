#!/usr/bin/env python3
"""Writes a page export for the start-up benchmark: the given export copied, plus a script bundle
of about BYTES bytes that its index page loads before its own script.

The bundle is shaped like a production build: a module registry, many modules of small functions,
object tables and strings, and a quarter of the modules run when the page loads. The output is the
same for the same arguments.

Usage: startup_make_export.py SOURCE_EXPORT OUTPUT_EXPORT BYTES
"""

import random
import shutil
import sys
from pathlib import Path

WORDS = ("photo video page folder search result person face album library index scan "
         "thumbnail frame text match score filter date place camera screen share open "
         "close select remove rename move label group query chunk vector model").split()


def identifier(rng, prefix):
    return prefix + "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(5))


def module(rng, number):
    name = f"m{number}"
    strings = ", ".join('"' + " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9))) + '"'
                        for _ in range(6))
    lines = [f'define("{name}", function (exports, require) {{',
             f"  const strings = [{strings}];",
             "  const table = {" + ", ".join(f"{identifier(rng, 'k')}: {rng.randint(0, 9999)}"
                                            for _ in range(8)) + "};"]
    functions = []
    for index in range(rng.randint(5, 9)):
        fn = identifier(rng, "f")
        functions.append(fn)
        a, b = rng.randint(1, 9), rng.randint(2, 13)
        lines += [f"  function {fn}(value, options) {{",
                  "    let total = 0;",
                  f"    for (let i = 0; i < {a} + (value | 0) % {b}; i++) {{",
                  f"      total += (i * {b} + strings[i % strings.length].length) % {a + 7};",
                  "    }",
                  "    if (options && options.label) {",
                  f"      return options.label + \":\" + strings[{index % 6}] + total;",
                  "    }",
                  "    return Object.keys(table).length + total;",
                  "  }"]
    lines += ["  exports.run = function () {",
              "    let sum = 0;",
              *[f"    sum += {fn}({rng.randint(0, 50)}, null);" for fn in functions],
              "    return sum;",
              "  };",
              "});"]
    return "\n".join(lines) + "\n"


def bundle(size):
    rng = random.Random(size)
    parts = ["(function () {\n",
             '"use strict";\n',
             "const factories = new Map();\n",
             "const cache = new Map();\n",
             "function define(name, factory) { factories.set(name, factory); }\n",
             "function require(name) {\n",
             "  if (!cache.has(name)) {\n",
             "    const exports = {};\n",
             "    cache.set(name, exports);\n",
             "    factories.get(name)(exports, require);\n",
             "  }\n",
             "  return cache.get(name);\n",
             "}\n"]
    written = sum(len(p) for p in parts)
    count = 0
    while written < size:
        text = module(rng, count)
        parts.append(text)
        written += len(text)
        count += 1
    parts.append(f"let started = 0;\nfor (let i = 0; i < {count}; i += 4) "
                 "started += require(\"m\" + i).run();\n"
                 "window.__startupBundle = started;\n})();\n")
    return "".join(parts)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: startup_make_export.py SOURCE_EXPORT OUTPUT_EXPORT BYTES")
    source, output, size = Path(sys.argv[1]), Path(sys.argv[2]), int(sys.argv[3])
    if output.exists():
        shutil.rmtree(output)
    shutil.copytree(source, output)
    (output / "bundle.js").write_text(bundle(size))
    index = output / "index.html"
    page = index.read_text()
    anchor = '<script src="/app.js"'
    if anchor not in page:
        sys.exit(f"{index} loads no /app.js")
    index.write_text(page.replace(anchor, '<script src="/bundle.js" defer></script>\n' + anchor, 1))


if __name__ == "__main__":
    main()
