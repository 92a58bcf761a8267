#!/usr/bin/env python3
"""Start-up of the whole program, measured from outside. Run inside
tests/support/run-in-desktop.sh --wm --tray:

    bench_startup.py PROGRAM WORK_FOLDER RUNS

Starts the program RUNS times fresh (a new home: a new pairing, an empty cache) and RUNS
times with an existing pairing and 15 photos in its cache, relay off, and times from just
before the exec to the line that tells the port it listens on, and to the moment its tray
icon is mapped inside the tray. Prints one JSON sample per figure and run.

The tray icon is found by asking the X server (xdotool, xwininfo) over and over: this is a
benchmark, not a test, and the polls' own cost (a few milliseconds each) is the resolution.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

PHOTOS = 15


def make_photo(path, size):
    """Bytes of a photo's size in a JPEG's frame. Start-up looks at the cache's files by
    name and age only, never at their pixels."""
    with open(path, "wb") as out:
        out.write(b"\xff\xd8" + os.urandom(size) + b"\xff\xd9")


def tray_icon_shown(pid):
    """Whether a window of `pid` is viewable inside another window than the root: the tray
    icon, once the tray embedded and mapped it."""
    found = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
        capture_output=True, text=True, check=False)
    for window in found.stdout.split():
        info = subprocess.run(["xwininfo", "-tree", "-id", window],
                              capture_output=True, text=True, check=False).stdout
        root = re.search(r"Root window id: (0x[0-9a-f]+)", info)
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", info)
        if root and parent and root.group(1) != parent.group(1):
            return True
    return False


def environment(home):
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache")
    return env


def start(program, home):
    return subprocess.Popen([program, "--firebase-api-key", ""], env=environment(home),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def measure(program, home):
    """Seconds from exec to listening and to the tray icon shown."""
    listening = threading.Event()
    moments = {}
    began = time.monotonic()
    process = start(program, home)

    def read():
        for line in process.stdout:
            if "listening on port" in line and "listening" not in moments:
                moments["listening"] = time.monotonic() - began
                listening.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        deadline = began + 30
        while not tray_icon_shown(process.pid):
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError("the tray icon did not show")
        moments["tray"] = time.monotonic() - began
        if not listening.wait(timeout=30):
            raise RuntimeError("the program did not report its port")
    finally:
        stop(process)
        reader.join()
    return moments


def emit(row, order, value, target):
    print(json.dumps({"section": "main", "row": row, "order": order, "role": "ours",
                      "subject": "Vellumtide", "value": round(value * 1000, 2), "unit": "ms",
                      "target": target, "spread": ""}), flush=True)


def main():
    program, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(work, exist_ok=True)
    for kind in ("fresh", "paired"):
        for run in range(runs):
            home = os.path.join(work, f"home-{kind}-{run}")
            shutil.rmtree(home, ignore_errors=True)
            for sub in ("config", "data", "cache"):
                os.makedirs(os.path.join(home, sub))
            if kind == "paired":
                # A first start makes the pairing; then the cache gets its photos.
                measure(program, home)
                cache = os.path.join(home, "cache", "Vellumtide")
                os.makedirs(cache, exist_ok=True)
                for i in range(PHOTOS):
                    make_photo(os.path.join(cache, f"{i:08d}-0000-4000-8000-000000000000.jpg"),
                               3_000_000)
            moments = measure(program, home)
            label = "fresh" if kind == "fresh" else f"existing pairing, {PHOTOS} photos cached"
            emit(f"11. Start-up: exec → listening on the port ({label})",
                 11000 if kind == "fresh" else 11020, moments["listening"], "≤ 150 ms")
            emit(f"11. Start-up: exec → tray icon shown ({label})",
                 11010 if kind == "fresh" else 11030, moments["tray"], "≤ 300 ms")


if __name__ == "__main__":
    main()
