#!/usr/bin/env python3
"""Seeds for the driver fuzz target's ZMODEM runs, taken from real lrzsz sessions.

Runs lrzsz's sz and rz on pipes through a relay that records what each sends, with its
timing, and writes two fuzz inputs per session (tests/fuzz/line_script.h): what sz sent, for
the run in which our receiver plays rz's part, and what rz answered, for the run in which our
sender plays sz's. A chunk starts as a reply when the other end spoke since the last one,
after a gap when its end was silent for over a second. --flip N inverts a bit of sz's N-th
byte on its way, so that the session holds a ZRPOS and sz's recovery.

  tests/fuzz/capture_lrzsz.py OUTDIR NAME SIZE [--flip N] [sz options...]
"""
import os
import random
import select
import subprocess
import sys
import tempfile
import time

RECEIVE_ZMODEM = 8  # Run::kReceiveZmodem
SEND_ZMODEM = 9  # Run::kSendZmodem


def encode(run, chunks):
    out = bytearray([run])
    for when, gap_ms, data in chunks:
        for at in range(0, len(data), 64):
            piece = data[at:at + 64]
            out.append((when << 6) | (len(piece) - 1))
            if when == 3:
                out.append(max(1, min(256, gap_ms // 100)) - 1)
            out += piece
            when = 0
    return bytes(out)


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    outdir, name, size = args[0], args[1], int(args[2])
    flip = None
    rest = args[3:]
    if rest[:1] == ["--flip"]:
        flip = int(rest[1])
        rest = rest[2:]
    work = tempfile.mkdtemp(prefix="capture-")
    src = os.path.join(work, "src")
    dst = os.path.join(work, "dst")
    os.mkdir(src)
    os.mkdir(dst)
    rng = random.Random(size * 7 + 1)
    with open(os.path.join(src, "data.bin"), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(size)))
    sz = subprocess.Popen(["sz"] + rest + ["data.bin"], cwd=src, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    rz = subprocess.Popen(["rz"], cwd=dst, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    ends = {sz.stdout.fileno(): ("sz", rz.stdin), rz.stdout.fileno(): ("rz", sz.stdin)}
    chunks = {"sz": [], "rz": []}
    last = {"sz": None, "rz": None}
    spoke_since = {"sz": False, "rz": False}
    sent = {"sz": 0, "rz": 0}
    deadline = time.time() + 60
    while ends and time.time() < deadline:
        ready, _, _ = select.select(list(ends), [], [], 0.5)
        for fd in ready:
            data = os.read(fd, 4096)
            who, sink = ends[fd]
            if not data:
                del ends[fd]
                try:
                    sink.close()
                except OSError:
                    pass
                continue
            data = bytearray(data)
            if who == "sz" and flip is not None and sent["sz"] <= flip < sent["sz"] + len(data):
                data[flip - sent["sz"]] ^= 0x04
            sent[who] += len(data)
            now = time.time()
            other = "rz" if who == "sz" else "sz"
            if chunks[who] and spoke_since[who]:
                chunks[who].append([1, 0, bytearray()])
            elif chunks[who] and now - last[who] > 1.0:
                chunks[who].append([3, int((now - last[who]) * 1000), bytearray()])
            elif not chunks[who]:
                chunks[who].append([0, 0, bytearray()])
            chunks[who][-1][2] += data
            spoke_since[who] = False
            spoke_since[other] = True
            last[who] = now
            try:
                sink.write(bytes(data))
                sink.flush()
            except (BrokenPipeError, OSError):
                pass
    sz.wait(timeout=10)
    rz.wait(timeout=10)
    with open(os.path.join(dst, "data.bin"), "rb") as f:
        arrived = f.read()
    with open(os.path.join(src, "data.bin"), "rb") as f:
        if arrived != f.read() or sz.returncode != 0 or rz.returncode != 0:
            sys.exit("the captured session did not succeed")
    for who, run, prefix in (("sz", RECEIVE_ZMODEM, "receive"), ("rz", SEND_ZMODEM, "send")):
        path = os.path.join(outdir, "%s-zmodem-lrzsz-%s" % (prefix, name))
        with open(path, "wb") as f:
            f.write(encode(run, chunks[who]))
        print(path, sum(len(c[2]) for c in chunks[who]), "bytes in", len(chunks[who]), "chunks")


if __name__ == "__main__":
    main()
