"""Fails when a string id used anywhere in the code, or named in the resource
header, or a control or menu text the code asks for, is missing from either
language module, or when the two modules disagree on the number of format
fields of a string."""
import os
import re
import sys

root = sys.argv[1]
res_dir = os.path.join(root, "app", "res")


def parse_module(path):
    strings, section = {}, "strings"
    with open(path, encoding="utf-8") as f:  # fails on bad UTF-8
        for n, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            ident, sep, text = line.partition("\t")
            assert sep and ident.isdigit(), f"{path}:{n}: malformed line"
            key = int(ident) if section == "strings" else (section, int(ident))
            assert key not in strings, f"{path}:{n}: id {ident} twice"
            strings[key] = text
    return strings


eng = parse_module(os.path.join(res_dir, "QELSO_eng.lang"))
jpn = parse_module(os.path.join(res_dir, "QELSO_jpn.lang"))
errors = []

# 1. Both modules hold the same ids.
for key in sorted(set(eng) ^ set(jpn), key=str):
    errors.append(f"id {key} only in {'eng' if key in eng else 'jpn'}")

# 2. Every string constant of the resource header is in both.
header = open(os.path.join(res_dir, "resource.h"), encoding="utf-8").read()
named = {}
for name, value in re.findall(r"constexpr unsigned (ID[SP]_\w+|AFX_IDS_\w+) = (\d+);", header):
    named[name] = int(value)
    for label, mod in (("eng", eng), ("jpn", jpn)):
        if int(value) not in mod:
            errors.append(f"{name} ({value}) missing from {label}")

# Tests name missing ids on purpose; only the program counts.
skip = {os.path.join(root, d) for d in ("build", ".git", "tests")}


def program_sources():
    for base, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(base, d) not in skip and not d.startswith("build")]
        for fn in files:
            if fn.endswith((".cpp", ".h")):
                path = os.path.join(base, fn)
                yield path, open(path, encoding="utf-8", errors="replace").read()


# 3. Ids passed as numbers or resource names in the code; control and menu
# texts asked for by (template or menu, id).
call = re.compile(
    r"\b(?:AfxMessageBox|MessageBoxFmt|MessageBoxId|LoadStringId|GfxWarningBoxId|WarningBox|"
    r"LoadStr|UiText|ShowMessage)\s*\(\s*(?:res::)?(\d+|ID[SP]_\w+)")
pair = re.compile(r"\b(DialogText|MenuText|\.Dialog|\.Menu)\s*\(\s*(?:res::)?(\w+)\s*,\s*(?:res::)?(\w+)\s*\)")
all_names = {n: int(v, 0) for n, v in re.findall(r"constexpr unsigned (\w+) = (0x[0-9A-Fa-f]+|\d+);", header)}
for path, text in program_sources():
    for token in call.findall(text):
        ident = int(token) if token.isdigit() else named.get(token)
        if ident is None:
            errors.append(f"{path}: {token} is not in resource.h")
            continue
        for label, mod in (("eng", eng), ("jpn", jpn)):
            if ident not in mod:
                errors.append(f"{path}: id {ident} missing from {label}")
    for kind, first, second in pair.findall(text):
        ids = [int(t) if t.isdigit() else all_names.get(t) for t in (first, second)]
        if None in ids:
            continue  # a parameter, not a resource id
        section = ("dialog %d" if "Dialog" in kind else "menu %d") % ids[0]
        for label, mod in (("eng", eng), ("jpn", jpn)):
            if (section, ids[1]) not in mod:
                errors.append(f"{path}: [{section}] {ids[1]} missing from {label}")

# 4. Translations take the same arguments.
field = re.compile(r"%(?:[1-9]|[-+#0]*\d*(?:\.\d+)?[hlLqjzt]*[sdiuxXfFgGeEc])")
for key in eng:
    if key in jpn and sorted(field.findall(eng[key])) != sorted(field.findall(jpn[key])):
        errors.append(f"id {key}: format fields differ between eng and jpn")

# 5. Texts later code recognises by their start.
for label, mod in (("eng", eng), ("jpn", jpn)):
    if not mod.get(7011, "").startswith("1J"):
        errors.append(f"{label}: 7011 must begin with 1J")

if errors:
    print("\n".join(errors))
    sys.exit(1)
print(f"{len(eng)} ids in both modules, {len(named)} named ids checked")
