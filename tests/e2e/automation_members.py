"""A script's view of the project members of "QELSO.Application": Project hands out an
object while a project is open, ProjectFile put only renames the document (the recent-file
list follows; no file is read or written) so that Save writes under the new name, and Quit
ends the program without saving and without asking. The recent-file list is read back from
the program's settings file with configparser.

usage: automation_members.py QELSO_EXECUTABLE DEMO_PROJECT WORK_DIR SETTINGS_INI"""
import configparser
import os
import shutil
import subprocess
import sys
import time

import dbus

PROG_ID = "QELSO.Application"
IFACE = "org.qelso.Automation"
VT_BSTR = 8
METHOD, GET, PUT = 1, 2, 4

exe, demo, work, ini = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
shutil.copytree(os.path.dirname(demo), os.path.join(work, "project"))
project = os.path.join(work, "project", os.path.basename(demo))
renamed = os.path.join(work, "renamed", "Renamed.qel")
os.makedirs(os.path.dirname(renamed))
with open(renamed, "wb") as f:
    f.write(b"a user's file\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def recent_files():
    """The recent-file list as the settings file has it, most recent first."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(ini, encoding="utf-8")
    section = parser["QELSO"] if parser.has_section("QELSO") else {}
    return [section[k] for k in (f"Recent%20File%20List\\File{i}" for i in range(1, 6))
            if k in section]


bus = dbus.SessionBus()
server = subprocess.Popen([exe, "/Automation"])
deadline = time.time() + 30
while not bus.name_has_owner(PROG_ID):
    if server.poll() is not None or time.time() > deadline:
        sys.exit("the program did not take its bus name")
    time.sleep(0.1)

factory = dbus.Interface(bus.get_object(PROG_ID, "/factory"), "org.qelso.Automation.Factory")
app = dbus.Interface(bus.get_object(PROG_ID, factory.CreateInstance(PROG_ID)), IFACE)


def call(name, flags=METHOD, *args, named=()):
    request = dbus.Struct((name, dbus.UInt16(flags), dbus.Array(list(reversed(args)), signature="(qv)"),
                           dbus.Array(named, signature="i"), True), signature="sqa(qv)aib")
    vt, value = app.InvokeByName(request)
    return value


def text(value):
    return dbus.Struct((dbus.UInt16(VT_BSTR), dbus.String(value, variant_level=1)), signature="qv")


failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: {got!r}, expected {want!r}")


expect("OpenProjectFile(demo)", bool(call("OpenProjectFile", METHOD, text(project))), True)
original = read(project)
original_mtime = os.stat(project).st_mtime_ns

# The project tree is an object (not the null object "/"), the same one while it stays open.
first = str(call("Project", GET))
expect("Project is an object", first not in ("", "/"), True)
expect("Project again", str(call("Project", GET)), first)

call("ProjectFile", PUT, text(renamed), named=[-3])
expect("ProjectFile after put", str(call("ProjectFile", GET)), renamed)
expect("file named by the put, untouched", read(renamed), b"a user's file\n")
expect("recent files after put", recent_files()[:2], [renamed, project])

expect("Save", bool(call("Save")), True)
expect("Save writes the project under the new name", read(renamed) == original, True)
expect("the opened file is left alone",
       read(project) == original and os.stat(project).st_mtime_ns == original_mtime, True)

# The file on disk now differs from the document: Quit must neither save nor ask.
named_file = str(call("ProjectFile", GET))
with open(named_file, "wb") as f:
    f.write(b"changed by hand\n")
call("Quit")
try:
    code = server.wait(timeout=30)
except subprocess.TimeoutExpired:
    server.kill()
    code = "still running (asking?)"
expect("program's exit after Quit", code, 0)
expect("Quit did not save", read(named_file)[:40], b"changed by hand\n")
if failures:
    sys.exit("\n".join(failures))
print("ok")
