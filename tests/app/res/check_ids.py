"""Fails when a string id used anywhere in the code, or named in the resource
header, or a control, label or menu text the code asks for, is missing from either
language module, when a dialog text or label names its dialog or control in a way
this check cannot follow (so that none is skipped), or when the two modules
disagree on the number of format fields of a string."""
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


# 3. Ids passed as numbers or resource names in the code.
call = re.compile(
    r"\b(?:AfxMessageBox|MessageBoxFmt|MessageBoxId|LoadStringId|GfxWarningBoxId|WarningBox|"
    r"LoadStr|UiText|ShowMessage)\s*\(\s*(?:res::)?(\d+|ID[SP]_\w+)")
all_names = {n: int(v, 0) for n, v in re.findall(r"constexpr unsigned (\w+) = (0x[0-9A-Fa-f]+|\d+);", header)}
sources = list(program_sources())

# Enumerators with a number (dialog results and the like), where the whole program agrees.
enum_values = {}
for _, text in sources:
    for body in re.findall(r"\benum\b[^{;]*\{([^}]*)\}", text):
        for name, value in re.findall(r"\b(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)\b", body):
            enum_values.setdefault(name, set()).add(int(value, 0))
global_names = {n: {v} for n, v in all_names.items()}
for name, values in enum_values.items():
    if len(values) == 1:
        global_names.setdefault(name, values)

const_def = re.compile(r"\b(?:const|constexpr)\s+(?:unsigned|int|UINT|long)\s+(\w+\s*=[^;{}]+);")
array_def = re.compile(
    r"\b(?:const|constexpr)\s+(?:unsigned|int|UINT|long)\s+(\w+)\s*\[\s*\w*\s*\]\s*=\s*\{([^}]*)\}")
# A function or constructor definition (with its initialiser list) up to its body.
function_def = re.compile(
    r"(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?(?:override\s*)?(?::\s*[\w:]+\([^;{}]*\)(?:\s*,\s*\w+\([^;{}]*\))*\s*)?\{")


def is_parameter(arg):
    """A declared parameter ("unsigned id", "QWidget* parent"), not an argument."""
    return re.fullmatch(r"\s*(?:const\s+)?[\w:]+(?:<[^<>]*>)?\s*[*&]*\s+[*&]*\w+\s*(?:=[^,]*)?", arg) is not None


def block_end(text, open_brace):
    depth = 0
    for i in range(open_brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def split_top(text, sep):
    """Splits at sep outside brackets."""
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        if ch == sep and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    parts.append(cur)
    return parts


def call_args(text, open_paren):
    """The argument texts of the call whose "(" is at open_paren."""
    depth, i = 0, open_paren
    while i < len(text):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return split_top(text[open_paren + 1:i], ",")
        i += 1
    return None


class Scope:
    """Constants a file can name: its own (the nearest definition before a use wins),
    its header's, and the program's resource ids and enumerators."""

    def __init__(self, path, text):
        self.text = text
        self.defs, self.arrays = [], {}
        # Function definitions with unsigned or int parameters: name, parameters, body span.
        self.functions = []
        for m in function_def.finditer(text):
            params = split_top(m.group(2), ",")
            if not any(re.search(r"\b(?:unsigned|int)\s+\w+\s*$", p) for p in params):
                continue
            body = text.index("{", m.end() - 1)
            self.functions.append((m.group(1), params, body, block_end(text, body)))
        # Innermost first.
        self.functions.sort(key=lambda f: f[3] - f[2])
        texts = [(text, True)]
        companion = os.path.splitext(path)[0] + ".h"
        if path.endswith(".cpp") and os.path.exists(companion):
            texts.append((open(companion, encoding="utf-8", errors="replace").read(), False))
        for t, own in texts:
            for m in const_def.finditer(t):
                for declarator in split_top(m.group(1), ","):
                    name, _, value = declarator.partition("=")
                    self.defs.append((name.strip(), value, m.start() if own else -1))
            for m in array_def.finditer(t):
                self.arrays[m.group(1)] = [e for e in m.group(2).split(",") if e.strip()]

    def resolve(self, expr, pos, depth=0):
        """The set of values expr can have, or None when it cannot be told."""
        e = expr.strip()
        if depth > 8 or not e:
            return None
        m = re.fullmatch(r"static_cast<\s*\w+\s*>\s*\((.*)\)", e, re.S)
        if m:
            return self.resolve(m.group(1), pos, depth + 1)
        while e.startswith("(") and e.endswith(")") and call_args(e, 0) == [e[1:-1]]:
            e = e[1:-1].strip()
        q = split_top(e, "?")
        if len(q) == 2:
            branches = [b.replace("\0", "::") for b in split_top(q[1].replace("::", "\0"), ":")]
            if len(branches) != 2:
                return None
            a, b = (self.resolve(x, pos, depth + 1) for x in branches)
            return None if a is None or b is None else a | b
        e = re.sub(r"^(?:::)?(?:\w+::)+", "", e)  # res::, qelso::res::, a class
        if re.fullmatch(r"0x[0-9A-Fa-f]+|\d+", e):
            return {int(e, 0)}
        m = re.fullmatch(r"(\w+)\s*\[[^\]]*\]", e)
        if m:
            items = self.arrays.get(m.group(1))
            if items is None:
                return None
            out = set()
            for item in items:
                v = self.resolve(item, pos, depth + 1)
                if v is None:
                    return None
                out |= v
            return out
        if not re.fullmatch(r"\w+", e):
            return None
        before = [(p, v) for n, v, p in self.defs if n == e and p <= pos]
        if before:
            return self.resolve(max(before)[1], pos, depth + 1)
        if e in global_names:
            return global_names[e]
        later = [v for n, v, p in self.defs if n == e]
        if len(later) == 1:
            return self.resolve(later[0], pos, depth + 1)
        return self.resolve_parameter(e, pos, depth)

    def resolve_parameter(self, name, pos, depth):
        """A parameter of the function around pos: the values its callers in this file pass."""
        for fn, params, start, end in self.functions:
            if not start <= pos < end:
                continue
            index = next((i for i, p in enumerate(params) if re.search(r"\b%s\s*$" % name, p)), None)
            if index is None:
                continue
            out, callers = set(), 0
            for m in re.finditer(r"(?<![\w~])%s\s*\(" % re.escape(fn), self.text):
                args = call_args(self.text, m.end() - 1)
                if not args or len(args) != len(params) or any(is_parameter(a) for a in args):
                    continue
                v = self.resolve(args[index], m.start(), depth + 1)
                if v is None:
                    return None
                out |= v
                callers += 1
            return out if callers else None
        return None


# Texts of a dialog's controls: DialogText(dialog, control) and Label(parent, dialog,
# control). Each must name its dialog and control in a way this check can follow, so
# none is skipped. Menu texts asked for by (menu, command) are checked where they can be.
pair_call = re.compile(r"(?<![\w:])(?:qelso::ui::)?(DialogText|Label|MenuText|\.Dialog|\.Menu)\s*\(")
helper_def = re.compile(r"\b(?:QString|QLabel\s*\*)\s*(DialogText|Label|MenuText)\s*\([^()]*\)\s*\{")
dialog_texts = labels = 0
for path, text in sources:
    scope = Scope(path, text)
    helpers = []
    for h in helper_def.finditer(text):
        helpers.append((h.end() - 1, block_end(text, h.end() - 1)))
    for m in pair_call.finditer(text):
        if any(a <= m.start() < b for a, b in helpers):
            continue  # the helpers pass their own parameters on
        kind = m.group(1)
        args = call_args(text, m.end() - 1)
        if args is None:
            continue
        if kind == "Label":
            if len(args) != 3:
                continue  # another function of that name
            args = args[1:]
        if len(args) != 2 or any(is_parameter(a) for a in args):
            continue  # a declaration, not a call
        line = text.count("\n", 0, m.start()) + 1
        where = f"{path}:{line}"
        values = [scope.resolve(a, m.start()) for a in args]
        if None in values:
            if "Menu" in kind:
                continue
            errors.append(f"{where}: cannot tell which text {kind}({', '.join(a.strip() for a in args)}) asks for")
            continue
        if kind == "Label":
            labels += 1
        elif "Dialog" in kind:
            dialog_texts += 1
        for first in sorted(values[0]):
            for second in sorted(values[1]):
                section = ("dialog %d" if "Menu" not in kind else "menu %d") % first
                for label, mod in (("eng", eng), ("jpn", jpn)):
                    if (section, second) not in mod:
                        errors.append(f"{where}: [{section}] {second} missing from {label}")

for path, text in sources:
    for token in call.findall(text):
        ident = int(token) if token.isdigit() else named.get(token)
        if ident is None:
            errors.append(f"{path}: {token} is not in resource.h")
            continue
        for label, mod in (("eng", eng), ("jpn", jpn)):
            if ident not in mod:
                errors.append(f"{path}: id {ident} missing from {label}")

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
print(f"{len(eng)} ids in both modules, {len(named)} named ids, {dialog_texts} dialog texts "
      f"and {labels} labels checked")
