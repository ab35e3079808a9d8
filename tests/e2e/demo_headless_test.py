"""The headless demo: scripts/demo_drive.py runs run-all on a copy of the demo project under
the X server of DISPLAY, and the PNG it leaves shows the front panel with run-all done: four
buttons in the done colour (project, input sheet, ER check, run all) and two in the next colour
(input-power check, post-processor). Its line names the picture and the workbook, which
openpyxl reads back, and gives finite levels.

usage: demo_headless_test.py DRIVER PROGRAM DEMO_DIR WORK_DIR CHECK_WORKBOOK"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

DONE, NEXT = (0x9E, 0xA0, 0xEE), (0xCC, 0x99, 0xFF)  # the panel's colours, red green blue

driver, program, demo, work, check_workbook = sys.argv[1:6]
shutil.rmtree(work, ignore_errors=True)
copy = os.path.join(work, "demo")
shutil.copytree(demo, copy)
png = os.path.join(work, "run-all-done.png")
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
run = subprocess.run(["/usr/bin/python3", driver, program, os.path.join(copy, "Demo.qel"), png],
                     env=env, capture_output=True, text=True, timeout=400)
sys.stdout.write(run.stdout)
if run.returncode != 0:
    sys.exit(f"the driver failed ({run.returncode}): {run.stderr[-3000:]}")
line = run.stdout.strip().splitlines()[-1]
book = os.path.join(copy, "[QELSO]Book.xlsx")
failures = []
if f"picture {png}" not in line or f"result workbook {book}" not in line:
    failures.append(f"the last line names neither picture nor workbook: {line!r}")
m = re.search(r"mean ([0-9.]+) dB, largest ([0-9.]+) dB", line)
if not m or float(m.group(1)) > float(m.group(2)):
    failures.append(f"no levels against the measured ones in {line!r}")


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    at, idat, header = 8, b"", None
    while at < len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
        if struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0] != zlib.crc32(kind + body):
            raise ValueError(f"bad CRC in {kind}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    w, h, depth, colour = header[:4]
    if (depth, colour) != (8, 2):
        raise ValueError(f"not 8-bit RGB: {header}")
    raw = zlib.decompress(idat)
    if len(raw) != h * (1 + 3 * w):
        raise ValueError(f"{len(raw)} bytes of pixels for {w}x{h}")
    # Rows written without a filter: filter byte 0, then red green blue.
    return w, h, [raw[y * (1 + 3 * w) + 1:(y + 1) * (1 + 3 * w)] for y in range(h)]


def bands(rows, w, colour):
    """Runs of rows at least half of whose pixels have the colour: one per button."""
    count, inside = 0, False
    for r in rows:
        hits = sum(1 for x in range(w) if tuple(r[3 * x:3 * x + 3]) == colour)
        now = hits >= w // 2
        count += now and not inside
        inside = now
    return count


try:
    w, h, rows = read_png(png)
    got = (bands(rows, w, DONE), bands(rows, w, NEXT))
    if got != (4, 2):
        failures.append(f"{png}: {got[0]} done and {got[1]} next buttons, not 4 and 2")
except (OSError, ValueError, zlib.error, TypeError) as error:
    failures.append(f"{png}: {error}")
if subprocess.run(["/usr/bin/python3", check_workbook, book, "3"]).returncode != 0:
    failures.append(f"the workbook {book} does not read back")
if failures:
    sys.exit("\n".join(failures))
print("ok")
