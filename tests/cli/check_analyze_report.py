#!/usr/bin/env python3
"""Loads the analyze --html report of a fixture in headless Chromium: the page
must render without a console message, its script must find every chart drawn,
and a screenshot must show data inside each chart's plot area.

    check_analyze_report.py TOOL SOURCE_DIR [FIXTURE] [--keep PNG]

--keep writes the screenshot to PNG (docs/analyze-report.png is made so).
Skips (exit status 77) when Chromium is not installed.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77
DEFAULT_FIXTURE = "tests/data/analyze/ts_damaged.ts"
WIDTH = 1040  # CSS pixels of the browser's window
SCALE = 0.5  # device pixels per CSS pixel of the screenshot: small enough to decode here


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browser(exe, profile, *args):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
             "--enable-logging=stderr", "--v=0", "--hide-scrollbars"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return subprocess.run([exe] + flags + list(args), capture_output=True, text=True, timeout=120)


def read_png(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and not interlace, "unexpected PNG form"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                c = previous[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows


def coloured_pixels(png, box):
    """Pixels in box (x, y, w, h, device pixels) that are neither white nor grey."""
    width, height, channels, rows = png
    x0, y0, w, h = box
    n = 0
    for y in range(max(0, y0), min(height, y0 + h)):
        line = rows[y]
        for x in range(max(0, x0), min(width, x0 + w)):
            r, g, b = line[x * channels:x * channels + 3]
            if max(r, g, b) - min(r, g, b) > 40:
                n += 1
    return n


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        i = args.index("--keep")
        keep = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    tool, src = args[0], args[1]
    fixture = os.path.normpath(os.path.join(src, args[2] if len(args) > 2 else DEFAULT_FIXTURE))
    exe = chromium()
    if not exe:
        print("chromium is not installed (Debian package chromium): the report is not checked in a browser")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "report.html")
        p = subprocess.run([tool, "analyze", fixture, "--html", report], capture_output=True, text=True)
        if p.returncode != 0:
            print("FAIL: analyze --html: exit status %d: %s" % (p.returncode, p.stderr.strip()))
            return 1
        with open(report) as f:
            page = f.read()
        for needle in ("http://", "https://", "src=", "@import"):
            if needle in page.replace('xmlns="http://www.w3.org/2000/svg"', ""):
                failures.append("the report refers to something outside it: %r" % needle)
        url = "file://" + report
        # The same width for both runs: the charts' layout depends on it.
        dom = browser(exe, os.path.join(work, "profile-dom"), "--window-size=%d,1000" % WIDTH, "--dump-dom", url)
        console = [line for line in dom.stderr.splitlines() if ":CONSOLE" in line]
        if console:
            failures.append("console messages: %s" % console[:3])
        status = re.search(r'id="render-status"[^>]*data-charts="(\d+)"[^>]*data-drawn="(\d+)"', dom.stdout)
        charts = [m.group(1) for m in re.finditer(r'<svg id="([^"]+)" class="chart"', page)]
        if not status:
            failures.append("the page's script did not run (no render status in the DOM)")
        elif int(status.group(1)) != len(charts) or int(status.group(2)) != len(charts) or not charts:
            failures.append("charts drawn %s of %s, the page has %d" % (status.group(2), status.group(1), len(charts)))
        for needed in ("chart-bitrate", "chart-timeline"):
            if needed not in charts:
                failures.append("chart %s missing" % needed)
        if fixture.endswith(".ts") and not any(c.startswith("chart-pictures-") for c in charts):
            failures.append("no picture chart")
        rects = re.search(r'data-rects="([^"]*)"', dom.stdout)
        height = re.search(r'data-height="(\d+)"', dom.stdout)
        if rects and height:
            shot = os.path.join(work, "report.png")
            browser(exe, os.path.join(work, "profile-shot"), "--screenshot=" + shot,
                    "--force-device-scale-factor=%g" % SCALE, "--window-size=%d,%d" % (WIDTH, int(height.group(1)) + 20),
                    url)
            if not os.path.isfile(shot):
                failures.append("no screenshot made")
            else:
                png = read_png(shot)
                for entry in rects.group(1).split(";"):
                    name, x, y, w, h = entry.split(",")
                    x, y, w, h = (float(v) * SCALE for v in (x, y, w, h))
                    # The plot area: inside the axes, below the legend.
                    box = (int(x + w * 75 / 960), int(y + h * 32 / 280), int(w * 860 / 960), int(h * 205 / 280))
                    if coloured_pixels(png, box) < 50:
                        failures.append("chart %s is blank in the screenshot" % name)
                if keep:
                    shutil.copyfile(shot, keep)
        else:
            failures.append("the page's script did not record where the charts are")
    for f in failures:
        print("FAIL: " + f)
    if failures:
        return 1
    print("the report of %s renders in Chromium with %d charts drawn" % (os.path.basename(fixture), len(charts)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
