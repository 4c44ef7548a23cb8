#!/usr/bin/env python3
"""Checks that every project include points down the layer stack.

A folder may include only the folders its library links; tests may also
include the scripted UI their program links. Qt headers belong to the
window front end and the programs, CLI11 to the programs alone. Run by ctest; prints each offence."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BASE = ["platform/", "xbase/"]
RUNTIME = BASE + ["kova/runtime/"]
EXCHANGE = RUNTIME + ["kova/exchange/"]
UPGRADE = EXCHANGE + ["kova/upgrade/"]
RULES = {
    "platform": ["platform/"],
    "xbase": BASE,
    "kova/runtime": RUNTIME,
    "kova/exchange": EXCHANGE,
    "kova/upgrade": UPGRADE,
    "kova/upkeep": UPGRADE + ["kova/upkeep/"],
    "kova/services": UPGRADE + ["kova/services/"],
    "wizard": BASE + ["kova/", "wizard/"],
    "ui/scripted": ["platform/", "ui/scripted/"],
    "ui/console": ["platform/", "wizard/", "ui/console/"],
}
NO_QT = list(RULES)
INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^">]+)[">]')

offences = []
for folder, allowed in RULES.items():
    for path in sorted((ROOT / folder).rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(ROOT).as_posix()
        extra = ["ui/scripted/"] if "/tests/" in rel else []
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if kind == "<":
                if name.startswith("Q") and folder in NO_QT:
                    offences.append(f"{rel}:{number}: {folder} may not include the Qt header <{name}>")
                if name.startswith("CLI/"):
                    offences.append(f"{rel}:{number}: only the programs parse command lines (<{name}>)")
                continue
            if "/" not in name:
                continue
            if not any(name.startswith(a) for a in allowed + extra):
                offences.append(f"{rel}:{number}: {folder} may not include {name}")

for o in offences:
    print(o)
sys.exit(1 if offences else 0)
