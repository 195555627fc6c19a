#!/usr/bin/env python3
"""The real program maps Qt Multimedia and GStreamer only for a world that has media:
a world without any starts without them; one with an AudioClip loads the media module,
every symbol of it resolved from the program."""
import os
import queue
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

EXE = sys.argv[1]
MEDIA_LIBS = ("libQt6Multimedia", "libgstreamer", "libvistaro_media")


def wav(path, seconds=0.5, rate=22050):
    frames = int(seconds * rate)
    data = b"".join(struct.pack("<h", int(8000 * ((i // 25) % 2 * 2 - 1))) for i in range(frames))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)


class Run:
    def __init__(self, home, world):
        env = dict(os.environ, VISTARO_TRACE="1", XDG_RUNTIME_DIR=os.path.join(home, "run"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.lines = queue.Queue()
        self.proc = subprocess.Popen([os.path.join(home, "vistaro"), world], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, pattern, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            if re.search(pattern, line):
                return line
        return None

    def mapped(self):
        with open(f"/proc/{self.proc.pid}/maps") as f:
            maps = f.read()
        return [lib for lib in MEDIA_LIBS if lib in maps]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def main():
    home = tempfile.mkdtemp(prefix="vistaro-media-e2e-")
    failures = []
    try:
        shutil.copy2(EXE, os.path.join(home, "vistaro"))  # settings and lock of its own, as a user's copy
        plain = os.path.join(home, "plain.wrl")
        with open(plain, "w") as f:
            f.write("#VRML V2.0 utf8\nShape { geometry Box {} }\n")
        wav(os.path.join(home, "tone.wav"))
        sound = os.path.join(home, "sound.wrl")
        with open(sound, "w") as f:
            f.write('#VRML V2.0 utf8\nSound { source AudioClip { url "tone.wav" loop TRUE } }\n'
                    'Shape { geometry Box {} }\n')

        run = Run(home, plain)
        if not run.wait_for(r"\] first frame"):
            failures.append("no first frame for a world without media")
        elif run.mapped():
            failures.append(f"a world without media mapped {run.mapped()}")
        run.stop()

        run = Run(home, sound)
        line = run.wait_for(r"\] media module")
        if not line or "unavailable" in line:
            failures.append(f"the media module did not load: {line}")
        elif "libvistaro_media" not in run.mapped():
            failures.append("the media module is not mapped")
        run.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
