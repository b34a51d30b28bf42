#!/usr/bin/env python3
"""The Windows build under Wine against the Windows 7-Zip, whole processes.

    bench/windows_bench.py --seven-zip 7z.exe [--mib M] [--runs R] [--work DIR] [--keep]
    (./build.sh windows-bench builds both programs and runs it)

Makes one VPK of about M MiB (default 1024) of game-like content (half
incompressible, half text and tables, packed by the Linux 7zz -tzip -mx=5 as
a packer would) in a fresh folder below DIR (default /tmp), then times, R
times alternately and side by side, each pair of commands as a user runs
them, and prints the median times and their ratios:

    check     kestrow.com check VPK           against  7z.exe t VPK
    convert   kestrow.com convert SRC SAVE    against  7z.exe x VPK -oOUT
    verify    kestrow.com verify SAVE MANIFEST against the Linux kestrow verify

(kestrow.com is the Windows program's console form, run from a program
folder laid out as the package lays it out, stripped, with its own bin/;
7z.exe the Windows 7-Zip build.sh cross-builds from Debian's source, at -O2
for this.)

Every Windows program runs under Wine (tools/wine-run, one Wine server kept
up for the whole run, so no program pays for starting Wine); the times are
wall-clock seconds of the whole process, from its start to its end. The
load average at the start and the end is printed with them: on a shared
machine it moves every figure.

On the shared 15-core build machine, 1024 MiB (575 MiB packed), three
runs, against the 7-Zip built at -O2 (load average 7.5 to 8.9): check
0.22 s against 1.55 s (0.14x), convert 0.49 s against 2.50 s (0.20x),
verify 0.35 s against the Linux 0.22 s (1.6x; of it about 0.1 s is the
Windows program's start under Wine and 0.05 s the fixed work a manifest
of one file takes too).
"""
import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "tools", "wine-run")
BUILD_WINDOWS = os.path.join(ROOT, "build-windows")
MINGW_STRIP = "x86_64-w64-mingw32-strip"
KESTROW = os.path.join(ROOT, "build", "kestrow")
SEVEN_ZIP = "/usr/bin/7zz"


def param_sfo(title_id, title):
    """A param.sfo with the values a game's has, laid out as the SDK writes it."""
    values = [
        ("APP_VER", "01.00", 8),
        ("ATTRIBUTE", 0, 4),
        ("CATEGORY", "gd", 4),
        ("CONTENT_ID", "EP0001-%s_00-0000000000000000" % title_id, 48),
        ("PSP2_SYSTEM_VER", 0, 4),
        ("STITLE", title, 52),
        ("TITLE", title, 128),
        ("TITLE_ID", title_id, 12),
        ("VERSION", "01.00", 8),
    ]
    keys = b""
    data = b""
    index = b""
    for key, value, room in values:
        if isinstance(value, int):
            raw, fmt = struct.pack("<I", value), 0x0404
        else:
            raw, fmt = value.encode() + b"\0", 0x0204
        index += struct.pack("<HHIII", len(keys), fmt, len(raw), room, len(data))
        keys += key.encode() + b"\0"
        data += raw + b"\0" * (room - len(raw))
    keys += b"\0" * (-len(keys) % 4)
    key_start = 20 + len(index)
    head = struct.pack("<4sIIII", b"\0PSF", 0x101, key_start, key_start + len(keys), len(values))
    return head + index + keys + data


def text_block(rng, size):
    words = [b"level", b"score", b"texture", b"<item id=", b"/>", b"0.125", b"enemy",
             b"spawn", b"\n", b"sound", b"=", b"1024", b"dialog", b"\xe4\xbd\xa0\xe5\xa5\xbd"]
    parts = []
    n = 0
    while n < size:
        w = words[rng.randrange(len(words))] + b" "
        parts.append(w)
        n += len(w)
    return b"".join(parts)[:size]


def make_package(work, mib):
    game = os.path.join(work, "game")
    os.makedirs(os.path.join(game, "sce_sys"))
    os.makedirs(os.path.join(game, "data"))
    with open(os.path.join(game, "sce_sys", "param.sfo"), "wb") as f:
        f.write(param_sfo("PCSE10001", "Bench Game"))
    with open(os.path.join(game, "eboot.bin"), "wb") as f:
        f.write(b"E" * (256 << 10))
    rng = random.Random(1000)
    made, i, total = 0, 0, mib << 20
    while made < total:
        size = min((64 << 10) << rng.randrange(9), total - made + 4096)
        name = "f%d.%s" % (i, "xml" if i % 2 else "at9")
        with open(os.path.join(game, "data", name), "wb") as f:
            f.write(text_block(rng, size) if i % 2 else os.urandom(size))
        made += size
        i += 1
    src = os.path.join(work, "src")
    os.makedirs(src)
    vpk = os.path.join(src, "GAME.vpk")
    subprocess.run([SEVEN_ZIP, "a", "-tzip", "-mx=5", "-mmt=3", vpk, "."], cwd=game,
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(game)
    return src, vpk


def program_folder(folder):
    """The Windows program folder as the package lays it out: the install
    rules' files, stripped as the package strips them. The copies in
    build-windows carry their debugging sections (80 MB for kestrow.com
    alone), which Wine reads at every start."""
    subprocess.run(["cmake", "--install", BUILD_WINDOWS, "--prefix", folder, "--strip"],
                   check=True, stdout=subprocess.DEVNULL)
    dlls = [os.path.join(d, f) for d in (folder, os.path.join(folder, "platforms"))
            for f in os.listdir(d) if f.endswith(".dll")]
    subprocess.run([MINGW_STRIP, "--strip-unneeded"] + dlls, check=True)
    return os.path.join(folder, "kestrow.com")


def wine(*args):
    return [WINE_RUN] + list(args)


def z(path):
    """The path as Wine's drive Z: (the Unix root) names it."""
    return "Z:" + path.replace("/", "\\")


def timed(argv, before=None):
    """Wall-clock seconds of the command, which must exit with 0."""
    if before:
        before()
    start = time.monotonic()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL)
    took = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("windows_bench: %s failed (%d): %s" % (argv, done.returncode,
                                                         done.stderr.decode(errors="replace")))
    return took


def fresh(folder):
    def clear():
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    return clear


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--seven-zip", required=True, help="the Windows 7-Zip console program")
    p.add_argument("--mib", type=int, default=1024)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--work", default="/tmp")
    p.add_argument("--keep", action="store_true")
    a = p.parse_args()
    SEVEN_ZIP_EXE = a.seven_zip
    for tool in (os.path.join(BUILD_WINDOWS, "kestrow.com"), KESTROW, SEVEN_ZIP_EXE, SEVEN_ZIP):
        if not os.path.isfile(tool):
            sys.exit("windows_bench: %s is needed (./build.sh windows-bench builds it)" % tool)
    work = tempfile.mkdtemp(prefix="windows-bench-", dir=a.work)
    try:
        src, vpk = make_package(work, a.mib)
        print("1 package, %d MiB of content, %.0f MiB packed" %
              (a.mib, os.path.getsize(vpk) / (1 << 20)))
        save, out, app = (os.path.join(work, n) for n in ("save", "out", "app"))
        # The Linux program on a program folder of its own with the same
        # settings; the Windows one on its own folder, as a user runs it.
        kestrow_exe = program_folder(os.path.join(work, "windows"))
        shutil.copytree(os.path.join(work, "windows", "bin"), os.path.join(app, "bin"))
        manifest = os.path.join(work, "manifest.txt")
        fresh(save)()
        subprocess.run([KESTROW, "--program-folder", app, "convert", src, save, "--background",
                        "--manifest", manifest], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        converted = os.path.join(work, "converted")
        shutil.move(save, converted)
        subprocess.run(wine("--start-server"), check=True)
        pairs = [
            ("check", wine(SEVEN_ZIP_EXE, "t", z(vpk)), None,
             wine(kestrow_exe, "check", z(vpk)), None),
            ("convert", wine(SEVEN_ZIP_EXE, "x", z(vpk), "-y", "-o" + z(out)), fresh(out),
             wine(kestrow_exe, "convert", z(src), z(save), "--background"), fresh(save)),
            ("verify", [KESTROW, "verify", converted, manifest], None,
             wine(kestrow_exe, "verify", z(converted), z(manifest)), None),
        ]
        load = os.getloadavg()[0]
        # One untimed pass of each: the package and the copy in the page cache.
        for _, ref, ref_before, ours, ours_before in pairs:
            timed(ref, ref_before)
            timed(ours, ours_before)
        times = {name: ([], []) for name, *_ in pairs}
        for r in range(a.runs):
            for name, ref, ref_before, ours, ours_before in pairs:
                times[name][0].append(timed(ref, ref_before))
                times[name][1].append(timed(ours, ours_before))
            print("run %d: " % (r + 1) + ", ".join(
                "%s %.2f s / %.2f s" % (n, t[0][-1], t[1][-1]) for n, t in times.items()))
        print("load average %.1f at the start, %.1f at the end" % (load, os.getloadavg()[0]))
        refs = {"check": "7z.exe t", "convert": "7z.exe x", "verify": "Linux kestrow verify"}
        for name, (ref, ours) in times.items():
            r, o = statistics.median(ref), statistics.median(ours)
            print("%-8s %-22s %6.2f s   kestrow.com %6.2f s   ratio %.2fx" %
                  (name, refs[name], r, o, o / r))
    finally:
        subprocess.run(wine("--stop-server"))
        if a.keep:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
