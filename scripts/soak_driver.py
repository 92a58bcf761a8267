"""Drives the whole-program soak (run by scripts/soak.sh on a private desktop).

Starts the relay emulator and the built program in a home of their own, pairs the phone
simulator, then until the time is up sends one handoff after another: every kind, over the
local network or the relay, images of 100 KB to 30 MB (at most 5 MB through the relay, whose
database holds 10 MB a value). Each handoff must arrive and be read back from the clipboard
("copied ID (read back)" in the program's log), and the clipboard must hold it at that
moment (xclip). Now and then a card is closed with its button, the popover is opened with a
click on the tray icon and its history compared with what was sent, the relay's streams are
cut or refused, the emulator is restarted, and the pairing key is rotated (the phone pairs
again). At the end:

  - every handoff arrived exactly once, and no other did;
  - resident memory at the end within 10 % of that after a warm-up (every image size sent
    and pasted once), each read once the program has said it gave its idle memory back;
  - the cache folder holds only files younger than 24 hours (an old file left there before
    the start is gone);
  - open descriptors and threads back to where they were after pairing;
  - no warning or critical line in the program's own log categories beyond the expected
    ones (the relay's, while it was faulted or restarted).

Prints the figures and "soak: passed" or "soak: FAILED"; exit status 0 or 1 (2: could not
run). Only loopback is used; every wait is bounded.
"""

import argparse
import json
import os
import random
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ATSPI = os.path.join(HERE, "..", "tests", "support", "atspi-driver.py")
KINDS = ["text", "otp", "link", "photo", "screenshot"]
IMAGE_SIZES = [100_000, 400_000, 1_500_000, 5_000_000, 12_000_000, 30_000_000]
RELAY_IMAGE_LIMIT = 5_000_000
HISTORY_SHOWN = 15
ARRIVAL_LIMIT_S = 120
SETTLE_LIMIT_S = 90
TREE_LIMIT_S = 90
# A 30 MB image is pasted in many pieces; a loaded machine takes its time.
PASTE_LIMIT_S = 300
# The program keeps large request buffers for 45 s after the last handoff, then says so.
IDLE_RELEASE_LINE = "idle: request buffers and freed memory given back"
IDLE_RELEASE_LIMIT_S = 240
POPOVER_SIZE = (340, 480)
# Warnings the faults themselves cause: the relay's stream cut, refused, or its service gone.
EXPECTED_WARNING_CATEGORIES = {"vellumtide.relay"}


class SoakError(Exception):
    pass


def run(args, timeout=120, check=True, env=None):
    done = subprocess.run(args, capture_output=True, timeout=timeout, env=env)
    if check and done.returncode != 0:
        raise SoakError("%s failed (%d): %s" % (" ".join(args[:3]), done.returncode,
                                                 done.stderr.decode(errors="replace")[-2000:]))
    return done


def wait_until(what, predicate, limit_s):
    deadline = time.monotonic() + limit_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SoakError("timed out waiting for " + what)
        time.sleep(0.05)


def noise_png(path, size):
    """A PNG of random pixels that is about `size` bytes (noise does not compress)."""
    side = max(8, int((size / 3) ** 0.5))
    raw = bytearray()
    row = side * 3
    noise = os.urandom(row * side)
    for y in range(side):
        raw += b"\0" + noise[y * row:(y + 1) * row]

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 1)))
        out.write(chunk(b"IEND", b""))
    return side


def png_size(data):
    if len(data) < 24 or not data.startswith(b"\x89PNG"):
        return None
    return struct.unpack(">II", data[16:24])


def proc_figures(pid):
    status = open("/proc/%d/status" % pid).read()
    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
    threads = int(re.search(r"Threads:\s+(\d+)", status).group(1))
    return {"rss_kb": rss, "threads": threads, "fds": len(os.listdir("/proc/%d/fd" % pid))}


class Emulator:
    def __init__(self, binary, log):
        self.binary = binary
        self.log = log
        self.process = None
        self.port = 0

    def start(self):
        self.process = subprocess.Popen([self.binary, "--port", str(self.port)],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline().strip()
        match = re.match(r"^listening on (http://\S+)$", line)
        if not match:
            raise SoakError("relay emulator: unexpected first line %r" % line)
        self.url = match.group(1)
        self.port = int(self.url.rsplit(":", 1)[1].strip("/"))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)

    def control(self, command):
        request = urllib.request.Request(self.url + "/_emulator/control",
                                         data=json.dumps(command).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            reply.read()


class Soak:
    def __init__(self, options):
        self.options = options
        self.random = random.Random(options.seed)
        self.work = tempfile.mkdtemp(prefix="vellumtide-soak.")
        self.home = {name: os.path.join(self.work, name) for name in ("data", "cache", "config")}
        self.env = dict(os.environ, XDG_DATA_HOME=self.home["data"],
                        XDG_CACHE_HOME=self.home["cache"], XDG_CONFIG_HOME=self.home["config"],
                        QT_MESSAGE_PATTERN="%{type} %{category}: %{message}",
                        QT_LOGGING_RULES="qt.qpa.*=false")
        self.program_log_path = os.path.join(self.work, "program.log")
        self.emulator = Emulator(os.path.join(options.build, "tools", "vellumtide-relay-emulator"),
                                 open(os.path.join(self.work, "emulator.log"), "w"))
        self.phone_binary = os.path.join(options.build, "tools", "vellumtide-phone")
        self.program = None
        self.sent = []          # (id, kind, route, what the history row shows)
        self.counts = {"local": 0, "relay": 0, "cards closed": 0, "popover": 0,
                       "faults": 0, "restarts": 0, "rotations": 0, "retries": 0}
        self.fault_windows = []  # (start, end) of faults, by the log's line count
        self.images = []
        self.longest_paste = 0.0

    # -- the program and its log ------------------------------------------------------
    def program_log(self):
        with open(self.program_log_path, errors="replace") as log:
            return log.read()

    def start_program(self):
        settings = os.path.join(self.home["config"], "Vellumtide")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "Vellumtide.conf"), "w") as conf:
            conf.write("[handoffs]\ncardDurationSeconds=3\n")
        # A stale file that nothing refers to: the cache must let it go.
        cache = os.path.join(self.home["cache"], "Vellumtide")
        os.makedirs(cache, exist_ok=True)
        self.stale = os.path.join(cache, "left-over.png")
        open(self.stale, "wb").write(b"stale")
        old = time.time() - 3 * 24 * 3600
        os.utime(self.stale, (old, old))

        binary = os.path.join(self.options.build, "app", "Vellumtide")
        self.program = subprocess.Popen(
            [binary, "--rtdb-url", self.emulator.url, "--firebase-api-key", "soak-web-api-key",
             "--auth-base-url", self.emulator.url],
            stdout=open(self.program_log_path, "w"), stderr=subprocess.STDOUT, env=self.env)
        self.wait_for_port(0)

    def wait_for_port(self, seen):
        """Waits for the receiver's announcement after the `seen` ones; its port."""
        ports = wait_until("the program's port", lambda: (lambda found: found[seen:])(
            re.findall(r"listening on port (\d+)", self.program_log())), 60)
        self.port = int(ports[-1])

    def pairing_id(self):
        path = os.path.join(self.home["data"], "Vellumtide", "pairing.json")
        try:
            return json.load(open(path)).get("pairId")
        except (OSError, ValueError):
            return None

    def phone(self, args, timeout=300):
        return run([self.phone_binary] + args + [
            "--state", os.path.join(self.work, "phone"), "--auth-base", self.emulator.url,
            "--timeout", "60"], timeout=timeout, check=False)

    def pair_phone(self):
        done = self.phone(["pair", "--json",
                           os.path.join(self.home["data"], "Vellumtide", "pairing.json"),
                           "--name", "Soak Phone", "--host", "127.0.0.1", "--port", str(self.port)])
        if done.returncode != 0:
            raise SoakError("pairing: " + done.stderr.decode(errors="replace"))

    # -- the desktop --------------------------------------------------------------------
    def windows(self):
        ids = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.program.pid)],
                  check=False).stdout.decode().split()
        found = []
        for window in ids:
            info = run(["xwininfo", "-id", window], check=False).stdout.decode()
            numbers = {key: int(value) for key, value in re.findall(
                r"(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", info)}
            if len(numbers) == 4:
                found.append((int(window), numbers))
        return found

    def popover_open(self):
        return any((g["Width"], g["Height"]) == POPOVER_SIZE for _, g in self.windows())

    def tray_icon(self):
        tree = run(["xwininfo", "-root", "-tree"]).stdout.decode().split("\n")
        embedded, panel_indent = set(), None
        for line in tree:
            indent = len(line) - len(line.lstrip())
            if panel_indent is None:
                if '"panel"' in line:
                    panel_indent = indent
                continue
            if not line.strip() or indent <= panel_indent:
                break
            match = re.match(r"^\s*(0x[0-9a-f]+)\s", line)
            if match:
                embedded.add(int(match.group(1), 16))
        for window, geometry in self.windows():
            if window in embedded:
                return geometry
        return None

    def toggle_popover(self, want_open):
        if self.popover_open() == want_open:
            return
        icon = wait_until("the tray icon", self.tray_icon, 30)
        run(["xdotool", "mousemove", str(icon["Absolute upper-left X"] + icon["Width"] // 2),
             str(icon["Absolute upper-left Y"] + icon["Height"] // 2), "click", "1"])
        wait_until("the popover to " + ("open" if want_open else "close"),
                   lambda: self.popover_open() == want_open, 30)

    def act(self, role, name):
        return run(["/usr/bin/python3", ATSPI, "act", str(self.program.pid), role, name], check=False,
                   timeout=60)

    def press(self, role, name):
        wait_until("%s %r" % (role, name), lambda: self.act(role, name).returncode == 0, 30)

    def history_rows(self):
        try:
            done = run(["/usr/bin/python3", ATSPI, "tree", str(self.program.pid)], check=False,
                       timeout=TREE_LIMIT_S)
        except subprocess.TimeoutExpired:
            # A loaded machine answers a large tree slowly; it is asked again.
            self.tree_error = "no tree within %d s" % TREE_LIMIT_S
            return None
        if done.returncode != 0:
            self.tree_error = done.stderr.decode(errors="replace")[-500:]
            return None
        rows = []

        def walk(node, in_list):
            if in_list and node["role"] == "list item":
                rows.append(((node.get("rect") or [0, 0])[1], node["name"]))
            for child in node.get("children", []):
                walk(child, in_list or node["role"] == "list")
        walk(json.loads(done.stdout), False)
        return [name for _, name in sorted(rows)]

    def check_history(self):
        """The popover's rows are the latest handoffs, newest first."""
        self.toggle_popover(True)
        self.counts["popover"] += 1
        expected = [shown for _, _, _, shown in reversed(self.sent[-HISTORY_SHOWN:])]

        def matches():
            rows = self.history_rows()
            return rows is not None and len(rows) == len(expected) and all(
                shown in row for shown, row in zip(expected, rows))
        try:
            wait_until("the history to list the latest handoffs", matches, 4 * TREE_LIMIT_S)
        except SoakError:
            raise SoakError("history shows %r, expected %r (%s)" % (
                self.history_rows(), expected, getattr(self, "tree_error", "")))
        self.toggle_popover(False)

    def clipboard(self, target):
        started = time.monotonic()
        held = run(["xclip", "-o", "-selection", "clipboard", "-t", target], check=False,
                   timeout=PASTE_LIMIT_S).stdout
        self.longest_paste = max(self.longest_paste, time.monotonic() - started)
        return held

    # -- handoffs -----------------------------------------------------------------------
    def make_images(self):
        for index, size in enumerate(IMAGE_SIZES):
            path = os.path.join(self.work, "image-%d.png" % index)
            side = noise_png(path, size)
            self.images.append((path, os.path.getsize(path), side))

    def send_one(self, number, image=None):
        """Sends a random handoff, or `image` (one of self.images) locally."""
        kind = self.random.choice(KINDS) if image is None else "photo"
        route = "relay" if image is None and self.random.random() < 0.35 else "local"
        handoff_id = "soak-%d-%08x" % (number, self.random.getrandbits(32))
        args = ["send", kind, "--id", handoff_id]
        if kind in ("photo", "screenshot"):
            usable = [i for i in self.images if route == "local" or i[1] <= RELAY_IMAGE_LIMIT]
            path, _, side = image or self.random.choice(usable)
            shown = handoff_id + ".png"
            args += ["--file", path, "--filename", shown]
            expected = ("image", side)
        else:
            text = {"text": "Soak note %d %s" % (number, handoff_id),
                    "otp": "%06d" % self.random.randrange(10 ** 6),
                    "link": "https://example.org/soak/%s" % handoff_id}[kind]
            shown = text
            args += ["--text", text]
            expected = ("text", text)
        args += ["--relay"] if route == "relay" else ["--host", "127.0.0.1", "--port",
                                                      str(self.port)]
        before = self.program_log().count("copied %s " % handoff_id)
        for attempt in range(5):
            done = self.phone(args)
            if done.returncode == 0:
                break
            # The relay was refused or restarting; the same id is sent again.
            self.counts["retries"] += 1
            time.sleep(1)
        else:
            raise SoakError("%s could not be sent: %s" % (handoff_id,
                                                           done.stderr.decode(errors="replace")))
        line = wait_until("%s to arrive" % handoff_id, lambda: re.search(
            r"(copied|not copied:) %s " % re.escape(handoff_id), self.program_log()[0:]),
            ARRIVAL_LIMIT_S)
        if line.group(1) != "copied":
            raise SoakError("%s arrived but was not on the clipboard" % handoff_id)
        if before:
            raise SoakError("%s arrived before it was sent" % handoff_id)
        if expected[0] == "text":
            held = self.clipboard("UTF8_STRING").decode(errors="replace")
            if held != expected[1]:
                raise SoakError("%s: the clipboard holds %r" % (handoff_id, held[:80]))
        else:
            size = png_size(self.clipboard("image/png"))
            if size != (expected[1], expected[1]):
                raise SoakError("%s: the clipboard's image is %r" % (handoff_id, size))
        self.sent.append((handoff_id, kind, route, shown))
        self.counts[route] += 1
        if self.random.random() < 0.3 and self.act("push button", "Close").returncode == 0:
            self.counts["cards closed"] += 1

    # -- disturbances -------------------------------------------------------------------
    def fault_relay(self):
        start = self.program_log().count("\n")
        command = self.random.choice([{"closeStreams": True},
                                      {"refuseStreams": {"status": 503, "count": 2}},
                                      {"refuseStreams": {"status": 401, "count": 1}}])
        self.emulator.control(command)
        self.counts["faults"] += 1
        return start

    def restart_relay(self):
        start = self.program_log().count("\n")
        self.emulator.stop()
        self.emulator.start()
        self.counts["restarts"] += 1
        return start

    def rotate_pairing(self):
        old = self.pairing_id()
        announced = self.program_log().count("listening on port")
        self.toggle_popover(True)
        self.press("push button", "Pair Phone")
        self.press("push button", "Rotate Pairing Key")
        wait_until("a new pairing", lambda: self.pairing_id() not in (None, old), 30)
        self.wait_for_port(announced)
        self.pair_phone()
        self.press("push button", "Done")
        self.toggle_popover(False)
        self.counts["rotations"] += 1

    # -- the run ------------------------------------------------------------------------
    def settle(self, baseline):
        """Waits until descriptors and threads are back at the baseline; the last reading."""
        deadline = time.monotonic() + SETTLE_LIMIT_S
        while True:
            now = proc_figures(self.program.pid)
            if (now["fds"] <= baseline["fds"] and now["threads"] <= baseline["threads"]) or \
                    time.monotonic() > deadline:
                return now
            time.sleep(0.5)

    def idle_figures(self):
        """The program's figures once it next says it gave its idle memory back."""
        seen = self.program_log().count(IDLE_RELEASE_LINE)
        wait_until("the program to give its idle memory back",
                   lambda: self.program_log().count(IDLE_RELEASE_LINE) > seen,
                   IDLE_RELEASE_LIMIT_S)
        return proc_figures(self.program.pid)

    def descriptor_kinds(self):
        """The program's open descriptors by what they are: sockets, pipes, files..."""
        kinds = {}
        folder = "/proc/%d/fd" % self.program.pid
        for fd in os.listdir(folder):
            try:
                target = os.readlink(os.path.join(folder, fd))
            except OSError:
                continue
            kind = re.sub(r"\[\d+\]$", "", target.split(":")[0] if ":" in target else target)
            kinds[kind] = kinds.get(kind, 0) + 1
        return ", ".join("%s %d" % item for item in sorted(kinds.items()))

    def run(self):
        minutes = 3 if self.options.fast else self.options.minutes
        self.make_images()
        self.emulator.start()
        self.start_program()
        self.pair_phone()
        wait_until("the popover to open after the start", self.popover_open, 60)
        self.toggle_popover(False)
        baseline = proc_figures(self.program.pid)
        number = 0
        for image in self.images:
            number += 1
            self.send_one(number, image)
        warm = self.idle_figures()
        started = time.monotonic()
        end = started + minutes * 60
        # Each disturbance at least once, spread over the run.
        plan = sorted([(started + minutes * 60 * f, what) for f, what in
                       [(0.25, "fault"), (0.4, "rotate"), (0.55, "restart"), (0.7, "fault")]] +
                      [(started + t, "fault") for t in range(300, minutes * 60, 240)] +
                      [(started + t, "restart") for t in range(420, minutes * 60, 600)] +
                      [(started + t, "rotate") for t in range(540, minutes * 60, 900)])
        after_minute = None
        while time.monotonic() < end:
            if after_minute is None and time.monotonic() - started >= 60:
                after_minute = proc_figures(self.program.pid)
            while plan and plan[0][0] <= time.monotonic():
                _, what = plan.pop(0)
                if what == "fault":
                    self.fault_windows.append(self.fault_relay())
                elif what == "restart":
                    self.fault_windows.append(self.restart_relay())
                else:
                    self.rotate_pairing()
            number += 1
            self.send_one(number)
            if number % 8 == 0:
                self.check_history()
        if after_minute is None:
            after_minute = proc_figures(self.program.pid)
        self.check_history()
        return self.finish(baseline, warm, after_minute, time.monotonic() - started)

    def finish(self, baseline, warm, after_minute, duration):
        failures = []
        log = self.program_log()
        arrived = re.findall(r"^\S+ vellumtide\.shell: copied (\S+) ", log, re.M)
        sent = [handoff_id for handoff_id, _, _, _ in self.sent]
        if sorted(arrived) != sorted(sent):
            extra = sorted(set(arrived) - set(sent))
            twice = sorted({a for a in arrived if arrived.count(a) > 1})
            failures.append("arrivals differ from what was sent: extra %r, twice %r, missing %r"
                            % (extra, twice, sorted(set(sent) - set(arrived))))
        end = self.settle(baseline)
        idle_end = self.idle_figures()
        growth = (idle_end["rss_kb"] - warm["rss_kb"]) / warm["rss_kb"]
        if growth > 0.10:
            failures.append("idle memory grew %.1f %% after the warm-up" % (growth * 100))
        if end["fds"] > baseline["fds"] or end["threads"] > baseline["threads"]:
            failures.append("descriptors %d -> %d (%s), threads %d -> %d" % (
                baseline["fds"], end["fds"], self.descriptor_kinds(), baseline["threads"],
                end["threads"]))
        cache = os.path.join(self.home["cache"], "Vellumtide")
        day_ago = time.time() - 24 * 3600
        old = [name for name in os.listdir(cache)
               if os.path.getmtime(os.path.join(cache, name)) < day_ago]
        if old:
            failures.append("the cache keeps files older than a day: %r" % old)
        unexpected = [line for line in log.splitlines()
                      if re.match(r"^(warning|critical|fatal) vellumtide\.", line)
                      and line.split()[1].rstrip(":") not in EXPECTED_WARNING_CATEGORIES]
        expected_warnings = [line for line in log.splitlines()
                             if re.match(r"^(warning|critical) vellumtide\.", line)
                             and line not in unexpected]
        if unexpected:
            failures.append("unexpected warnings:\n  " + "\n  ".join(unexpected[:20]))

        print("soak: %.0f s, %d handoffs (%d local, %d relay), seed %d" % (
            duration, len(sent), self.counts["local"], self.counts["relay"], self.options.seed))
        print("soak: kinds %s" % {k: sum(1 for s in self.sent if s[1] == k) for k in KINDS})
        print("soak: cards closed %d, popover opened %d, relay faults %d, restarts %d, "
              "rotations %d, resends %d" % (
                  self.counts["cards closed"], self.counts["popover"], self.counts["faults"],
                  self.counts["restarts"], self.counts["rotations"], self.counts["retries"]))
        print("soak: RSS after pairing %d KiB, idle after the warm-up %d KiB, after the first "
              "minute %d KiB, at the end %d KiB, idle at the end %d KiB (%+.1f %%)" % (
                  baseline["rss_kb"], warm["rss_kb"], after_minute["rss_kb"], end["rss_kb"],
                  idle_end["rss_kb"], growth * 100))
        print("soak: descriptors %d -> %d, threads %d -> %d" % (
            baseline["fds"], end["fds"], baseline["threads"], end["threads"]))
        print("soak: cache files at the end %d; expected relay warnings %d; longest paste %.1f s"
              % (len(os.listdir(cache)), len(expected_warnings), self.longest_paste))
        for failure in failures:
            print("soak: " + failure)
        print("soak: " + ("passed" if not failures else "FAILED"))
        return 0 if not failures else 1

    def close(self):
        if self.program and self.program.poll() is None:
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.program.kill()
        self.emulator.stop()
        if not self.options.keep:
            subprocess.run(["rm", "-rf", self.work])
        else:
            print("soak: kept " + self.work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--fast", action="store_true", help="3 minutes")
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--seed", type=int, default=int(time.time()) % 100000)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    options = parser.parse_args()
    soak = Soak(options)
    try:
        return soak.run()
    except (SoakError, subprocess.TimeoutExpired, OSError) as error:
        print("soak: FAILED: %s" % error)
        log = soak.program_log() if os.path.exists(soak.program_log_path) else ""
        print("soak: the program's last lines:\n" + "\n".join(log.splitlines()[-30:]))
        return 1
    finally:
        soak.close()


if __name__ == "__main__":
    sys.exit(main())
