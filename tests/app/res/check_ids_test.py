"""The id check on small program trees: it must see the texts a dialog asks for however the
code names them (a constant of the constructor, a helper's parameter, a ternary, a table of
ids, a class constant), and refuse a call whose text it cannot tell."""
import os
import subprocess
import sys
import tempfile

check = sys.argv[1]

MODULE = """[strings]
7011\t1J header
[dialog 200]
0\tTitle
1\tOK
1201\tName
[dialog 201]
0\tOther
1\tOK
1201\tName
1202\tSecond
"""

HEADER = """#pragma once
namespace qelso::res {
inline constexpr unsigned IDD_ONE = 200;
inline constexpr unsigned IDD_TWO = 201;
inline constexpr unsigned IDS_UNIT_INPUT_HEADER = 7011;
}
"""

HELPERS = """
inline QString DialogText(unsigned dlg, unsigned ctrl) { return CurrentStrings().Dialog(dlg, ctrl); }
inline QLabel* Label(QWidget* parent, unsigned dlg, unsigned id) {
  auto* l = new QLabel(DialogText(dlg, id), parent);
  return l;
}
"""

# name, source of app/ui/x.cpp, header app/ui/x.h, expected failure text (None: passes)
CASES = [
    ("constant of the constructor",
     "X::X() { const unsigned d = res::IDD_ONE; setWindowTitle(DialogText(d, 0)); Label(this, d, 1201); }",
     "", None),
    ("label missing from the modules",
     "X::X() { const unsigned d = res::IDD_ONE; Label(this, d, 1202); }",
     "", "[dialog 200] 1202 missing from eng"),
    ("text missing, named by a class constant",
     "X::X() { DialogText(kDlg, kSecond); }",
     "class X { static constexpr unsigned kDlg = 200, kSecond = 1202; };",
     "[dialog 200] 1202 missing from jpn"),
    ("every branch of a ternary",
     "X::X(bool two) { const unsigned d = two ? res::IDD_TWO : res::IDD_ONE; DialogText(d, 1202); }",
     "", "[dialog 200] 1202 missing from eng"),
    ("a helper's parameter, from its callers",
     "void Row(QDialog* w, unsigned dlg) { Label(w, dlg, 1202); }\n"
     "A::A() { Row(this, res::IDD_TWO); }\nB::B() { Row(this, res::IDD_ONE); }",
     "", "[dialog 200] 1202 missing from eng"),
    ("a base constructor's template id",
     "Base::Base(QWidget* parent, unsigned templateId) : QDialog(parent) { DialogText(templateId, 1); }\n"
     "One::One(QWidget* p) : Base(p, res::IDD_ONE) {}\nTwo::Two(QWidget* p) : Base(p, res::IDD_TWO) {}",
     "", None),
    ("a table of ids",
     "X::X() { const unsigned ids[] = {1201, 1202}; for (int i = 0; i < 2; ++i) DialogText(res::IDD_TWO, ids[i]); "
     "DialogText(res::IDD_ONE, ids[i]); }",
     "", "[dialog 200] 1202 missing from eng"),
    ("a text it cannot tell",
     "X::X(const Item& item) { DialogText(res::IDD_ONE, item.id); }",
     "", "cannot tell which text DialogText(res::IDD_ONE, item.id) asks for"),
]

failures = []
for name, source, header, expected in CASES:
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "app", "res"))
        os.makedirs(os.path.join(root, "app", "ui"))
        for module in ("QELSO_eng.lang", "QELSO_jpn.lang"):
            with open(os.path.join(root, "app", "res", module), "w", encoding="utf-8") as f:
                f.write(MODULE)
        with open(os.path.join(root, "app", "res", "resource.h"), "w") as f:
            f.write(HEADER)
        with open(os.path.join(root, "app", "ui", "uitext.h"), "w") as f:
            f.write(HELPERS)
        with open(os.path.join(root, "app", "ui", "x.cpp"), "w") as f:
            f.write(source + "\n")
        if header:
            with open(os.path.join(root, "app", "ui", "x.h"), "w") as f:
                f.write(header + "\n")
        run = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
        out = run.stdout + run.stderr
        if expected is None and run.returncode != 0:
            failures.append(f"{name}: should pass, got:\n{out}")
        if expected is not None and (run.returncode == 0 or expected not in out):
            failures.append(f"{name}: should fail with {expected!r}, got ({run.returncode}):\n{out}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(CASES)} cases")
