"""The program as `cmake --install` leaves it, in a temporary prefix.

usage: installed_test.py desktop BUILD_DIR WORK_DIR
       installed_test.py demo BUILD_DIR WORK_DIR RUN_DEMO_PROJECT CHECK_WORKBOOK

desktop: the desktop entry opens a project file named to it, and the project file type it
         names is registered by the shared-mime-info package installed beside it.
demo:    the installed demo project, copied elsewhere while the build's own demo folder is
         out of reach, runs run-all to its end there; its workbook is read back with openpyxl.
"""
import configparser
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

MIME_NS = "{http://www.freedesktop.org/standards/shared-mime-info}"
MIME_TYPE = "application/x-qelso-project"


def install(build, prefix):
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)


def check_desktop(prefix):
    failures = []
    entry_path = os.path.join(prefix, "share", "applications", "qelso.desktop")
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    if not entry.read(entry_path):
        return [f"no desktop entry at {entry_path}"]
    if not entry.has_section("Desktop Entry"):
        return [f"{entry_path} has no [Desktop Entry] group"]
    e = entry["Desktop Entry"]
    exec_line = e.get("Exec", "").split()
    if not exec_line or not os.path.exists(os.path.join(prefix, "bin", exec_line[0])):
        failures.append(f"Exec names no installed program: {e.get('Exec')!r}")
    # One project per program: a single file argument, not a list and not a URL.
    if exec_line.count("%f") != 1 or any(c in exec_line for c in ("%F", "%u", "%U")):
        failures.append(f"Exec takes no single file argument: {e.get('Exec')!r}")
    mime_types = e.get("MimeType", "")
    if not mime_types.endswith(";") or MIME_TYPE not in mime_types.split(";"):
        failures.append(f"MimeType does not list {MIME_TYPE}: {mime_types!r}")

    package = os.path.join(prefix, "share", "mime", "packages", "qelso.xml")
    try:
        root = ET.parse(package).getroot()
    except (OSError, ET.ParseError) as error:
        return failures + [f"{package}: {error}"]
    if root.tag != MIME_NS + "mime-info":
        failures.append(f"{package}: root {root.tag}, not shared-mime-info's mime-info")
    types = {t.get("type"): t for t in root.findall(MIME_NS + "mime-type")}
    if MIME_TYPE not in types:
        return failures + [f"{package} defines {sorted(types)}, not {MIME_TYPE}"]
    t = types[MIME_TYPE]
    globs = [g.get("pattern") for g in t.findall(MIME_NS + "glob")]
    if globs != ["*.qel"]:
        failures.append(f"{MIME_TYPE} globs {globs}, not ['*.qel']")
    if not any(c.text and c.text.strip() for c in t.findall(MIME_NS + "comment")):
        failures.append(f"{MIME_TYPE} has no comment for the file manager to show")

    # The database compiler of shared-mime-info takes the package and maps the extension.
    mime_dir = os.path.join(prefix, "share", "mime")
    compiled = subprocess.run(["update-mime-database", "-V", mime_dir], capture_output=True,
                              text=True)
    if compiled.returncode != 0 or any(w in compiled.stderr.lower() for w in ("error", "fail")):
        failures.append(f"update-mime-database: {compiled.returncode} {compiled.stderr}")
    else:
        with open(os.path.join(mime_dir, "globs2"), encoding="utf-8") as f:
            mapped = [line.strip() for line in f if line.strip().endswith(":*.qel")]
        if not any(line.split(":")[1] == MIME_TYPE for line in mapped):
            failures.append(f"the compiled database maps *.qel to {mapped}")
    return failures


def check_demo(prefix, build, work, runner, check_workbook):
    installed = os.path.join(prefix, "share", "qelso", "demo")
    if not os.path.exists(os.path.join(installed, "Demo.qel")):
        return [f"no demo project installed in {installed}"]
    # A folder name with a space: the copy is named as a user names it.
    copy = os.path.join(work, "elsewhere", "my demo")
    shutil.copytree(installed, copy)
    build_demo = os.path.join(build, "demo")
    hidden = build_demo + ".hidden-by-installed-test"
    shutil.rmtree(hidden, ignore_errors=True)
    os.rename(build_demo, hidden)
    try:
        project = os.path.join(copy, "Demo.qel")
        run = subprocess.run([runner, project], cwd=work, timeout=240)
        if run.returncode != 0:
            return [f"run-all on the copied installed demo {project} did not end"]
        book = os.path.join(copy, "[QELSO]Book.xlsx")
        read = subprocess.run(["/usr/bin/python3", check_workbook, book, "3"])
        if read.returncode != 0:
            return [f"the workbook {book} after run-all does not read back"]
    finally:
        os.rename(hidden, build_demo)
    return []


def main():
    mode, build, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "prefix")
    install(build, prefix)
    if mode == "desktop":
        failures = check_desktop(prefix)
    else:
        failures = check_demo(prefix, build, work, *sys.argv[4:6])
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


main()
