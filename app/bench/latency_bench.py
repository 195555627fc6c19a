#!/usr/bin/env python3
"""Latency of the real program in a window, on the current X display (run it under
scripts/with-xvfb.sh; openbox is started when it is installed and no window manager runs).

  start-up: process start -> the first frame that shows the world named on the command
            line, over several starts (min / median), with the phases the program traces.
  browsing: a folder's scene list walked with the Down key, one key at a time:
            key -> caption ("Vistaro - ...") and key -> first frame of the new world (p50 / p95).

  app/bench/latency_bench.py build/vistaro [OTHER_BUILD...] --startup WORLD [--runs N]
  app/bench/latency_bench.py build/vistaro [OTHER_BUILD...] --browse FOLDER [--keys N] [--pause MS]

Times come from the program's VISTARO_TRACE lines, stamped with CLOCK_MONOTONIC as this
script's own clock is; keys are sent with XTest straight from this process.
"""
import argparse
import ctypes
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TRACE = re.compile(r"^\[vistaro ([0-9.]+)\] (.*)$")


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1e3


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p / 100.0
    lo, hi = int(k), min(int(k) + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


class Keys:
    """Key presses through XTest, as a keyboard would make them."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(None)
        if not self.dpy:
            sys.exit("latency_bench: no X display")

    def tap(self, keysym):
        code = self.x11.XKeysymToKeycode(self.dpy, keysym)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XFlush(self.dpy)


XK_Down = 0xFF54


class App:
    """One start of the program in a private folder (its settings file, its lock)."""

    def __init__(self, exe, home, argument):
        env = dict(os.environ, VISTARO_TRACE="1", XDG_RUNTIME_DIR=os.path.join(home, "run"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        ini = os.path.join(home, "Vistaro.ini")
        if os.path.exists(ini):
            os.remove(ini)
        self.lines = queue.Queue()
        self.started = now_ms()
        self.proc = subprocess.Popen([exe, argument], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            m = TRACE.match(line.rstrip("\n"))
            if m:
                self.lines.put((float(m.group(1)), m.group(2)))

    def wait_for(self, prefix, timeout=30.0):
        """(time, text) of the next trace line starting with prefix; the lines before it in seen."""
        self.seen = []
        end = time.monotonic() + timeout
        while True:
            try:
                t, text = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                return None
            self.seen.append((t, text))
            if text.startswith(prefix):
                return t, text

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def private_copy(exe):
    home = tempfile.mkdtemp(prefix="vistaro-latency-")
    copy = os.path.join(home, "vistaro")
    shutil.copy2(exe, copy)  # the settings file lives beside the executable
    return home, copy


def startup(exes, world, runs):
    """Starts of each executable taken in turn, so that a busy machine weighs on all alike."""
    homes = [private_copy(exe) for exe in exes]
    phases = [{} for _ in exes]
    totals = [[] for _ in exes]
    world = os.path.abspath(world)
    try:
        for run in range(runs + 1):  # the first round warms the page cache and is not counted
            for i, (home, copy) in enumerate(homes):
                app = App(copy, home, world)
                hit = app.wait_for("first frame")
                seen = list(app.seen)
                app.stop()
                if not hit:
                    sys.exit("latency_bench: no first frame within 30 s")
                if run == 0:
                    continue
                totals[i].append(hit[0] - app.started)
                for t, text in seen:
                    key = re.sub(r"[0-9.]+ ms.*|/.*| [0-9].*", "", text).strip()
                    phases[i].setdefault(key, []).append(t - app.started)
    finally:
        for home, _ in homes:
            shutil.rmtree(home, ignore_errors=True)
    for i, exe in enumerate(exes):
        print(f"{exe}: {os.path.basename(world)}: process start -> first frame over {runs} starts: "
              f"min {min(totals[i]):.0f} ms, median {statistics.median(totals[i]):.0f} ms")
        print("  phases (median ms after process start):")
        for key, values in sorted(phases[i].items(), key=lambda kv: statistics.median(kv[1])):
            if len(values) == runs:
                print(f"    {statistics.median(values):7.0f}  {key}")


def browse(exe, folder, keys, pause):
    home, copy = private_copy(exe)
    folder = os.path.abspath(folder)
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".wrl"))
    if len(names) < 2:
        sys.exit("latency_bench: the folder needs two worlds or more")
    captions, frames, loads = [], [], []
    try:
        app = App(copy, home, os.path.join(folder, names[0]))
        if not app.wait_for("first frame"):
            sys.exit("latency_bench: no first frame within 30 s")
        # Focus on the scene list: a click on its first visible entry (a load of its own).
        wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid), "--name", "^Vistaro - "],
                             capture_output=True, text=True, timeout=10).stdout.split()
        if not wid:
            sys.exit("latency_bench: the window was not found")
        subprocess.run(["xdotool", "mousemove", "--window", wid[0], "60", "262", "click", "1"], check=True)
        app.wait_for("first frame", 10)
        time.sleep(0.5)
        keyboard = Keys()
        missed = 0
        for _ in range(keys):
            while not app.lines.empty():
                app.lines.get()
            sent = now_ms()
            keyboard.tap(XK_Down)
            caption = app.wait_for("caption", 10)
            seen_before = list(app.seen)
            frame = app.wait_for("first frame", 10)
            if not caption or not frame:
                missed += 1  # the end of the list, or a world that failed to show
                continue
            captions.append(caption[0] - sent)
            frames.append(frame[0] - sent)
            loaded = [t for t, text in seen_before if text.startswith("loaded")]
            if loaded:
                loads.append(loaded[0] - sent)
            time.sleep(pause / 1000.0)
        app.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)

    def row(what, v):
        print(f"  {what:22s} p50 {percentile(v, 50):6.1f}  p95 {percentile(v, 95):6.1f}  max {max(v):6.1f} ms")

    print(f"{exe}: {folder}: {len(captions)} keys ({missed} without a new world)")
    if loads:
        row("key -> load finished", loads)
    row("key -> caption", captions)
    row("key -> first frame", frames)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("exe", nargs="+", help="several: their starts alternate, browsing runs each in turn")
    parser.add_argument("--startup", action="append", default=[], metavar="WORLD")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--browse", metavar="FOLDER")
    parser.add_argument("--keys", type=int, default=100)
    parser.add_argument("--pause", type=int, default=150, help="ms between a first frame and the next key")
    args = parser.parse_args()
    exes = [os.path.abspath(e) for e in args.exe]
    wm = None
    if shutil.which("openbox") and subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                  capture_output=True, text=True).stdout.find("window id") < 0:
        wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    try:
        for world in args.startup:
            startup(exes, world, args.runs)
        if args.browse:
            for exe in exes:
                browse(exe, args.browse, args.keys, args.pause)
    finally:
        if wm:
            wm.terminate()
            wm.wait()


if __name__ == "__main__":
    main()
