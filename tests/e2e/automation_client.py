"""An automation client of the program: starts it for automation, attaches to
"QELSO.Application", opens the demo project, saves it elsewhere, shows and quits it.
Checks what each member answers and that the closing notification comes to this client
only after it set its window, with this client's window and the program's process id.

usage: automation_client.py QELSO_EXECUTABLE DEMO_PROJECT WORK_DIR"""
import os
import shutil
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

PROG_ID = "QELSO.Application"
IFACE = "org.qelso.Automation"
VT_I4, VT_BSTR, VT_BOOL = 3, 8, 11
METHOD, GET, PUT = 1, 2, 4

exe, demo, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
shutil.copytree(os.path.dirname(demo), os.path.join(work, "project"))
project = os.path.join(work, "project", os.path.basename(demo))
saved = os.path.join(work, "elsewhere", "Saved.qel")
os.makedirs(os.path.dirname(saved))

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
notes = []
bus.add_signal_receiver(lambda *a: notes.append(tuple(int(x) for x in a)),
                        dbus_interface="org.qelso.Automation.Client", signal_name="Notify")

server = subprocess.Popen([exe, "/Automation"])
deadline = time.time() + 30
while not bus.name_has_owner(PROG_ID):
    if server.poll() is not None or time.time() > deadline:
        sys.exit("the program did not take its bus name")
    time.sleep(0.1)

factory = dbus.Interface(bus.get_object(PROG_ID, "/factory"), "org.qelso.Automation.Factory")
app = dbus.Interface(bus.get_object(PROG_ID, factory.CreateInstance(PROG_ID)), IFACE)


def arg(vt, value):
    kinds = {VT_I4: dbus.Int32, VT_BSTR: dbus.String, VT_BOOL: dbus.Boolean}
    return dbus.Struct((dbus.UInt16(vt), kinds[vt](value, variant_level=1)), signature="qv")


def call(name, flags=METHOD, *args, named=()):
    request = dbus.Struct((name, dbus.UInt16(flags), dbus.Array(list(reversed(args)), signature="(qv)"),
                           dbus.Array(named, signature="i"), True), signature="sqa(qv)aib")
    vt, value = app.InvokeByName(request)
    return value


failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: {got!r}, expected {want!r}")


expect("IsVisible at an automation start", bool(call("IsVisible", GET)), False)
expect("OpenProjectFile('')", bool(call("OpenProjectFile", METHOD, arg(VT_BSTR, ""))), False)
expect("OpenProjectFile(missing)",
       bool(call("OpenProjectFile", METHOD, arg(VT_BSTR, project + ".missing"))), False)
expect("OpenProjectFile(demo)", bool(call("OpenProjectFile", METHOD, arg(VT_BSTR, project))), True)
expect("ProjectFile", str(call("ProjectFile", GET)), project)
expect("SaveAs", bool(call("SaveAs", METHOD, arg(VT_BSTR, saved))), True)
expect("ProjectFile after SaveAs", str(call("ProjectFile", GET)), saved)
with open(project, "rb") as a, open(saved, "rb") as b:
    expect("saved copy equals the project", a.read() == b.read(), True)
call("SetVisible", METHOD, arg(VT_BOOL, True))
expect("IsVisible after SetVisible(TRUE)", bool(call("IsVisible", GET)), True)
pid = int(call("GetProcessID"))
expect("GetProcessID", pid, server.pid)
expect("Version", str(call("Version", GET)).count("build("), 1)
call("ClientHWnd", PUT, arg(VT_I4, 4711), named=[-3])
expect("ClientHWnd", int(call("ClientHWnd", GET)), 4711)
call("Quit")

loop = GLib.MainLoop()
GLib.timeout_add(200, lambda: (loop.quit() if notes or server.poll() is not None else True))
GLib.timeout_add(15000, loop.quit)
loop.run()
try:
    code = server.wait(timeout=30)
except subprocess.TimeoutExpired:
    server.kill()
    code = "still running"
expect("program's exit", code, 0)
expect("closing notification", notes[:1], [(4711, 0x2403, server.pid)])
if failures:
    sys.exit("\n".join(failures))
print("ok")
