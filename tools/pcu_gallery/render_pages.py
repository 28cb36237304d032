#!/usr/bin/env python3
"""Renders the library's shipped pages (PCUUI) in headless Chromium, each at its dialog's page size.

Each page runs with a window.external of our own (external_standin.js: the script object's
methods answering from fixture messages), loaded before the page's own script, so the archive
lists its messages and the message centre shows one. Headless Chromium keeps its view above a
minimum size, so each page is shown in a frame of the exact size inside a larger view and only
the frame's area is kept (crop_png.py).

A page whose render logs a script error, or that does not render, fails the run (exit 1, the
page named); so does a missing Chromium.
Usage: render_pages.py CHROMIUM PAGES_FOLDER OUT_FOLDER
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Page, width, height: the page areas of the dialogs that show them (the archive's for its
# default body size, the message centre's a host window of 600 x 400).
PAGES = [
    ("OptInOut", 650, 136),
    ("CheckForUpdates", 400, 165),
    ("NoUpdates", 485, 165),
    ("MsgArchive", 422, 246),
    ("MsgCenter", 600, 400),
]

# The fixture messages' bodies, as the message cache holds them.
BODIES = {
    "101/body.htm": "<b>Snarv 4 is here.</b> Capture menus, scrolling windows and animations in one step.",
    "101/detail.htm": "All that is new in Snarv 4, feature by feature.",
    "102/body.htm": "Choose <i>Scrolling window</i> as the source: Snarv scrolls and joins the pieces for you.",
}

BODY_PAGE = ('<html><head><meta charset="utf-8"></head>'
             '<body style="margin:6px;font:12px Tahoma,sans-serif;color:#222">{}</body></html>\n')

FRAME_PAGE = ('<html><body style="margin:0;overflow:hidden"><iframe src="{}" '
              'style="display:block;border:0;width:{}px;height:{}px"></iframe></body></html>\n')


def file_url(path):
    return "file://" + path.replace("%", "%25").replace(" ", "%20").replace("#", "%23")


def with_standin(page):
    """The page with the stand-in loaded first thing in its head."""
    tag = '<script src="external_standin.js"></script>'
    head = re.search(r"<head[^>]*>", page, re.IGNORECASE)
    if not head:
        return tag + page
    # After the head's charset declaration, which must come early.
    meta = re.search(r"<meta[^>]*charset[^>]*>", page[head.end():], re.IGNORECASE)
    at = head.end() + meta.end() if meta else head.end()
    return page[:at] + tag + page[at:]


def script_errors(log):
    """The console lines of the log that report a script error."""
    errors = []
    for line in log.splitlines():
        if ":CONSOLE" in line and ("SNARV-SCRIPT-ERROR" in line or "Uncaught" in line):
            errors.append(line.split("] ", 1)[-1])
    return errors


def render(chromium, sandbox, pages_folder, out_folder, name, width, height):
    """Renders one page; returns the failure's text, or None."""
    source = os.path.join(pages_folder, name + ".htm")
    if not os.path.isfile(source):
        return "{} is missing".format(source)
    work = tempfile.mkdtemp(prefix="snarv-page-")
    try:
        shutil.copy(os.path.join(HERE, "external_standin.js"), work)
        for relative, text in BODIES.items():
            path = os.path.join(work, "messages", relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as body:
                body.write(BODY_PAGE.format(text))
        with open(source, encoding="utf-8") as page:
            text = page.read()
        with open(os.path.join(work, name + ".htm"), "w", encoding="utf-8") as copy:
            copy.write(with_standin(text))
        with open(os.path.join(work, "frame.htm"), "w", encoding="utf-8") as frame:
            frame.write(FRAME_PAGE.format(file_url(os.path.join(work, name + ".htm")), width, height))
        full = os.path.join(work, "full.png")
        command = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--enable-logging=stderr", "--v=0"] + sandbox + [
                   "--user-data-dir=" + os.path.join(work, "profile"),
                   "--window-size={},{}".format(width + 40 if width >= 760 else 800, height + 300),
                   "--screenshot=" + full, file_url(os.path.join(work, "frame.htm"))]
        try:
            run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 timeout=90)
        except subprocess.TimeoutExpired:
            return "Chromium did not finish rendering {}.htm".format(name)
        log = run.stdout.decode("utf-8", "replace")
        errors = script_errors(log)
        if errors:
            return "{}.htm: script error: {}".format(name, "; ".join(errors))
        if not os.path.isfile(full):
            return "Chromium did not render {}.htm (exit {})".format(name, run.returncode)
        target = os.path.join(out_folder, "page-{}.png".format(name))
        crop = subprocess.run([sys.executable, os.path.join(HERE, "crop_png.py"), full, target, str(width), str(height)])
        if crop.returncode != 0:
            return "{}.htm: the picture could not be cropped".format(name)
        print("wrote {} ({}x{})".format(target, width, height), flush=True)
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    chromium, pages_folder, out_folder = argv[1:]
    os.makedirs(out_folder, exist_ok=True)
    if not (os.path.isfile(chromium) and os.access(chromium, os.X_OK)):
        print("error: no {}: the PCUUI pages were not rendered (install it: apt-get install chromium)".format(chromium))
        return 1
    # Chromium refuses to run as root inside its sandbox.
    sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
    failed = 0
    for name, width, height in PAGES:
        failure = render(chromium, sandbox, pages_folder, out_folder, name, width, height)
        if failure:
            print("error: " + failure, flush=True)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
