#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Prints a piece of README.md that CI runs as written, so that the two never drift:
#   readme_block.py README.md <language> <text>   the fenced block of that language containing text
#   readme_block.py README.md line <start>        the first line beginning with start
import re
import sys

path, kind, text = sys.argv[1:4]
readme = open(path, encoding="utf-8").read()
if kind == "line":
    found = [line for line in readme.splitlines() if line.startswith(text)]
else:
    found = [block for block in re.findall(r"^```" + re.escape(kind) + r"\n(.*?)^```", readme, re.S | re.M)
             if text in block]
if not found:
    sys.exit(f"{path}: no {kind} with {text!r}")
print(found[0], end="" if kind != "line" else "\n")
