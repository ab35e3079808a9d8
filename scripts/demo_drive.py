"""Runs the program's run-all on a demo project on a screen without a user: the program under
the X server of DISPLAY, its buttons pressed through the desktop's accessibility bus as a
screen reader's user presses them: OK on the project settings, "Run all", Yes to its question,
the default button of every dialog the run opens, OK on its closing message. Then a PNG of the
main window, File > Exit, and the levels the calibrated model gives against the measured ones.

usage: demo_drive.py PROGRAM PROJECT PNG

Prints one line: where the picture and the result workbook are, and the levels against the
measured ones. Exit status 0 when run-all ran to its end. Needs python3-dbus, at-spi2-core
and xwd (x11-apps), on a session bus."""
import json
import math
import os
import struct
import subprocess
import sys
import time
import zlib

import dbus

ROOT = "/org/a11y/atspi/accessible/root"
ACC = "org.a11y.atspi.Accessible"
STATE_SHOWING, STATE_ENABLED, STATE_IS_DEFAULT = 25, 8, 39


def language_texts(program):
    """The program's English texts by id, from the language module beside it."""
    texts = {}
    path = os.path.join(os.path.dirname(os.path.realpath(program)), "QELSO_eng.lang")
    with open(path, encoding="utf-8") as f:
        for line in f:
            number, tab, text = line.rstrip("\n").partition("\t")
            if tab and number.isdigit():
                texts[int(number)] = text.replace("\\n", "\n")
    return texts


class Node:
    def __init__(self, bus, name, path):
        self.obj = bus.get_object(name, path, introspect=False)
        self.path = path
        self.acc = dbus.Interface(self.obj, ACC)
        self.bus = bus

    def prop(self, name):
        return self.obj.Get(ACC, name, dbus_interface="org.freedesktop.DBus.Properties")

    def name(self):
        return str(self.prop("Name"))

    def role(self):
        return str(self.acc.GetRoleName())

    def has(self, state):
        words = self.acc.GetState()
        return bool(words[state // 32] & (1 << (state % 32)))

    def children(self):
        return [Node(self.bus, n, p) for n, p in self.acc.GetChildren()]

    def descendants(self, depth=6):
        for c in self.children():
            yield c
            if depth > 1:
                yield from c.descendants(depth - 1)

    def press(self):
        action = dbus.Interface(self.obj, "org.a11y.atspi.Action")
        names = [str(a[0]).lower() for a in action.GetActions()]
        for wanted in ("press", "click", "toggle"):
            if wanted in names:
                return action.DoAction(names.index(wanted))
        return action.DoAction(0)

    def extents(self):
        x, y, w, h = dbus.Interface(self.obj, "org.a11y.atspi.Component").GetExtents(0)
        return int(x), int(y), int(w), int(h)


def accessibility_bus():
    session = dbus.SessionBus()
    a11y = session.get_object("org.a11y.Bus", "/org/a11y/bus")
    return dbus.bus.BusConnection(dbus.Interface(a11y, "org.a11y.Bus").GetAddress())


def find_application(bus, pid, deadline):
    """The program's application object on the accessibility bus, by its process id."""
    while time.time() < deadline:
        try:
            for app in Node(bus, "org.a11y.atspi.Registry", ROOT).children():
                owner = bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                          "s", (app.obj.bus_name,))
                if int(owner) == pid:
                    return app
        except dbus.DBusException:
            pass
        time.sleep(0.3)
    return None


def texts_of(window):
    return [n for n in (d.name() for d in window.descendants(3) if d.role() == "label") if n]


def buttons_of(window):
    return [d for d in window.descendants(4) if d.role() == "push button"]


def xwd_to_png(xwd, png, crop):
    """The TrueColor ZPixmap that xwd writes of the root window (24 or 32 bits a pixel, 8 bits
    a colour), cut to crop (x, y, width, height) and written as an RGB PNG."""
    header = struct.unpack(">25I", xwd[:100])
    size, fmt, width, height = header[0], header[2], header[4], header[5]
    byte_order, bpp, stride, masks, ncolors = header[7], header[11], header[12], header[14:17], \
        header[19]
    if fmt != 2 or bpp not in (24, 32) or masks != (0xFF0000, 0xFF00, 0xFF):
        raise ValueError(f"xwd picture of format {fmt}, {bpp} bits a pixel, masks {masks}")
    pixels = xwd[size + 12 * ncolors:]
    n = bpp // 8
    x0, y0, w, h = crop
    x0, y0 = max(0, x0), max(0, y0)
    w, h = min(w, width - x0), min(h, height - y0)
    # A pixel's bytes are B G R [x] least significant first, else [x] R G B.
    red, green, blue = (2, 1, 0) if byte_order == 0 else (n - 3, n - 2, n - 1)
    rows = []
    for y in range(y0, y0 + h):
        line = pixels[y * stride + n * x0:y * stride + n * (x0 + w)]
        rgb = bytearray(3 * w)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[red::n], line[green::n], line[blue::n]
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 9)))
        f.write(chunk(b"IEND", b""))


def levels_line(model_path):
    """Mean and largest difference in dB between the level the calibrated model gives and the
    measured level, over the measured load cases, targets and bands."""
    with open(model_path, encoding="utf-8") as f:
        project = json.load(f)
    measured = project["measured"]
    results = {c["name"]: c for c in project["tembra"]["children"] if c["class"] == "CResultData"}
    diffs = []
    for case in measured["loadCases"]:
        result = results.get("Result" + case["name"])
        if result is None:
            return f"no result of the case {case['name']} in the model"
        for target, levels in case["targetSpl"].items():
            spl = [f for f in result["children"] if f["class"] == "CSplFunc"
                   and f["subsystem"].startswith(target) and len(f["subsystem"]) <= len(target) + 1]
            if not spl:
                return f"no level of {target} in the case {case['name']}"
            by_band = dict(zip(spl[0]["index"], spl[0]["values"]))
            for band, level in zip(measured["bands"], levels):
                model = by_band.get(band)
                diffs.append(abs(model - level) if model is not None and math.isfinite(model)
                             else math.inf)
    if not diffs:
        return "no measured levels"
    return (f"{len(measured['loadCases'])} cases x {len(measured['targets'])} targets x "
            f"{len(measured['bands'])} bands, model against measured: mean "
            f"{sum(diffs) / len(diffs):.2f} dB, largest {max(diffs):.2f} dB")


def answer(dialog, question):
    """The button a user presses: Yes to the run-all question, else the default button (what
    Enter presses), else OK."""
    said = "\n".join(texts_of(dialog))
    buttons = [b for b in buttons_of(dialog) if b.has(STATE_SHOWING) and b.has(STATE_ENABLED)]
    choice = None
    if question in said:
        choice = next((b for b in buttons if b.name().replace("&", "") == "Yes"), None)
    choice = choice or next((b for b in buttons if b.has(STATE_IS_DEFAULT)), None)
    return said, choice or next((b for b in buttons if b.name().replace("&", "") in ("OK", "Yes")),
                                None)


def main():
    program, project, png = sys.argv[1:4]
    texts = language_texts(program)
    question, closing, caption = texts[5080], texts[5048], texts[32799]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    bus = accessibility_bus()
    proc = subprocess.Popen([program, project], env=env)
    app = find_application(bus, proc.pid, time.time() + 60)
    if app is None:
        proc.kill()
        sys.exit("demo: the program did not show itself on the accessibility bus")

    answered = {}  # dialog path: when it was answered
    messages = []
    frame = run_all = None
    state = "start"  # start, pressed (run-all asked for), running (its button disabled), ended
    deadline = time.time() + 600
    while state != "ended" and time.time() < deadline:
        if proc.poll() is not None:
            sys.exit(f"demo: the program ended ({proc.returncode}) before run-all did")
        time.sleep(0.3)
        try:
            windows = [w for w in app.children() if w.has(STATE_SHOWING)]
            frame = next((w for w in windows if w.role() == "frame"), frame)
            # The progress window and the busy line are left alone: only a user cancels them.
            dialogs = [w for w in windows if w.role().split()[0] in ("dialog", "alert", "window")
                       and buttons_of(w)
                       and not any(c.role() == "progress bar" for c in w.descendants(3))]
            for d in dialogs:
                if d.path in answered:
                    if time.time() - answered[d.path] > 20:
                        sys.exit(f"demo: the dialog {d.name()!r} stays open: {texts_of(d)}")
                    continue
                said, choice = answer(d, question)
                if choice is None:
                    sys.exit(f"demo: no button to answer {d.name()!r}: {said!r}")
                print(f"demo: {d.name()}: {(said.splitlines() or [''])[0]!r}: "
                      f"{choice.name().replace('&', '')}", flush=True)
                if state != "start":
                    messages.append(said)
                answered[d.path] = time.time()
                choice.press()
            if frame is not None and run_all is None:
                run_all = next((b for b in frame.descendants(3)
                                if b.role() == "push button" and b.name() == caption), None)
            if dialogs or run_all is None:
                continue
            enabled = run_all.has(STATE_ENABLED)
            if state == "start" and enabled:
                print(f"demo: pressing {caption!r}", flush=True)
                run_all.press()
                state = "pressed"
            elif state == "pressed" and not enabled:
                state = "running"
            elif state == "running" and enabled:
                state = "ended"  # the panel takes commands again: the run is over
        except dbus.DBusException:
            continue  # a window went away while it was looked at
    if state != "ended":
        proc.kill()
        sys.exit(f"demo: run-all did not end in ten minutes ({state})")

    # The picture once the closing message is gone and the panel has repainted.
    time.sleep(1.5)
    shot = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True).stdout
    xwd_to_png(shot, png, frame.extents())
    exit_item = next((m for m in frame.descendants(5) if m.role() == "menu item"
                      and m.name().split("\t")[0].replace("&", "") == "Exit"), None)
    if exit_item is not None:
        exit_item.press()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.terminate()
        proc.wait(timeout=10)

    folder = os.path.dirname(os.path.abspath(project))
    book = os.path.join(folder, "[QELSO]Book.xlsx")
    if not messages or closing not in messages[-1]:
        print(f"demo: run-all stopped: {messages[-1:]!r}; picture {png}, workbook {book}")
        sys.exit(1)
    levels = levels_line(os.path.join(folder, "[QELSO]campaign.json"))
    print(f"run-all done: picture {png}, result workbook {book}; levels: {levels}")


main()
