#!/usr/bin/python3
"""The check and result workbooks in LibreOffice: runs the two tests of reports_test that leave
their workbooks behind, converts each workbook to PDF with one headless LibreOffice and checks
that every conversion succeeded; then renders one check sheet and one result sheet, each made
the only sheet of a copy and fitted to one page, as PNG into the screenshot folder (PDF by LibreOffice, PNG by pdftoppm).

  libreoffice_reports.py REPORTS_TEST SCREENSHOT_DIR
Exit 77 (skipped) where LibreOffice is not installed."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import zipfile

import openpyxl

SKIP = 77


def soffice(folder, fmt, books):
    profile = "file://" + os.path.join(folder, "profile")
    out = os.path.join(folder, fmt)
    p = subprocess.Popen(["soffice", "-env:UserInstallation=" + profile, "--headless", "--norestore",
                          "--convert-to", fmt, "--outdir", out, *books],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        log, _ = p.communicate(timeout=240)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)  # the group of the process started here only
        p.wait()
        raise
    return out, log.decode(errors="replace")


def only_sheet(book, sheet, out):
    """A copy of the workbook with the one sheet, active and printed on one page."""
    wb = openpyxl.load_workbook(book)
    for name in wb.sheetnames:
        if name != sheet:
            del wb[name]
    ws = wb[sheet]
    ws.page_setup.fitToWidth = 1
    ws.page_setup.fitToHeight = 1
    ws.page_setup.orientation = "landscape"
    ws.sheet_properties.pageSetUpPr.fitToPage = True
    wb.save(out)
    with zipfile.ZipFile(out) as z:
        charts = [n for n in z.namelist() if n.startswith("xl/charts/chart")]
    if not charts:
        sys.exit(f"the copy of {sheet} lost its charts")


def main():
    test, shots = sys.argv[1], sys.argv[2]
    if not shutil.which("soffice"):
        print("SKIPPED: LibreOffice (soffice) is not installed; install libreoffice-calc-nogui")
        return SKIP
    os.makedirs(shots, exist_ok=True)
    env = dict(os.environ, QELSO_SCREENSHOT_DIR=shots)
    r = subprocess.run([test, "--gtest_filter=ErCheckSheets.Vehicle*:PostProcessed.Vehicle*"], env=env,
                       capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stdout[-4000:], r.stderr[-2000:])
        return 1
    books = [os.path.join(shots, n) for n in ("reports_er_check.xlsx", "reports_results.xlsx")]
    with tempfile.TemporaryDirectory() as d:
        out, log = soffice(d, "pdf", books)
        for b in books:
            pdf = os.path.join(out, os.path.basename(b)[:-5] + ".pdf")
            if not os.path.exists(pdf) or os.path.getsize(pdf) < 1000:
                print(f"LibreOffice did not convert {b}:\n{log}")
                return 1
            with open(pdf, "rb") as f:
                if not f.read(5) == b"%PDF-":
                    print(f"{pdf} is no PDF")
                    return 1
        singles = []
        for book, sheet, name in ((books[0], "IE1", "reports_IE1"), (books[1], "R1", "reports_R1")):
            single = os.path.join(d, name + ".xlsx")
            only_sheet(book, sheet, single)
            singles.append(single)
        # LibreOffice without its graphic filters renders PDF only: pdftoppm makes the PNG.
        out, log = soffice(d, "pdf", singles)
        for s in singles:
            base = os.path.basename(s)[:-5]
            pdf = os.path.join(out, base + ".pdf")
            if not os.path.exists(pdf):
                print(f"LibreOffice rendered nothing for {s}:\n{log}")
                return 1
            if not shutil.which("pdftoppm"):
                print("no pdftoppm (poppler-utils): the PNG renderings are not written")
                continue
            subprocess.run(["pdftoppm", "-png", "-r", "80", "-singlefile", pdf,
                            os.path.join(shots, base)], check=True)
    print("converted", len(books), "workbooks to PDF; PNG renderings in", shots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
