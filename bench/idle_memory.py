#!/usr/bin/python3
"""Memory of the shown, idle window beside WebKitGTK's MiniBrowser set up like the launcher (no compositing, no
page cache, its view resized to the launcher's window) showing a static copy of the same screen (the login
screen's DOM and style sheets, beside the built page's images) over loopback HTTP, 60 s after its window shows.
Outside the launcher the built page cannot load its stores and would show its failure screen instead, so the copy
is taken from the launcher first.

The ratio is taken on the tree's own pages: the distinct physical pages that the program and every process below
it map, each counted once (its PSS were it alone on the machine). The PSS (smaps_rollup) is printed beside it, but
it splits each shared library page among every process on the machine that maps it, so other WebKit programs
running at the same time lower it by chance, by up to 40 MiB.

    idle_memory.py --binary BUILD/ombrel-vale-launcher --dist BUILD/web/dist [--runs 3] [--settle 60]
                   [--breakdown]

--breakdown prints, for the first run of each side, each process's private memory and resident library code by
kind of mapping.

Needs a test build (its tray hook ends the launcher, WebDriver automation for the copy). Without a display it
starts itself again under xvfb-run and a session bus of its own.
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
sys.path.insert(0, HERE)
from cold_start import snapshot_login  # noqa: E402
from harness import Sandbox, StandIn, activate_action, gvariant_string, start_window_manager, wait_until  # noqa: E402
from page_server import PageServer  # noqa: E402
from window_bench import (LIKE_LAUNCHER_ARGS, LIKE_LAUNCHER_ENV, MINIBROWSER, ORIGIN, end_process,  # noqa: E402
                          ensure_display, fit_view, fresh_env, process_name, tree, visible_window, write_snapshot)


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def mappings(pid):
    """The mappings of a process from its smaps: (start, end, perms, name, fields in KiB)."""
    out = []
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 5)
                if "-" in head[0] and len(head) >= 5 and ":" not in head[0]:
                    start, end = (int(x, 16) for x in head[0].split("-"))
                    out.append((start, end, head[1], head[5].strip() if len(head) > 5 else "", {}))
                elif out and len(head) >= 2 and head[1].isdigit():
                    out[-1][4][head[0].rstrip(":")] = int(head[1])
    except OSError:
        pass
    return out


PAGE = os.sysconf("SC_PAGE_SIZE")
CHUNK = 8192  # pagemap entries read at once


def page_frames(pid, maps):
    """The physical frames (or swap slots) behind the resident pages of a process, read from its pagemap (needs
    root). A reserved range holds few pages: all-empty chunks of entries are skipped without unpacking."""
    frames = set()
    empty = bytes(CHUNK * 8)
    try:
        f = open(f"/proc/{pid}/pagemap", "rb", buffering=0)
    except OSError:
        return frames
    with f:
        for start, end, _, _, fields in maps:
            if fields.get("Rss", 0) == 0 and fields.get("Swap", 0) == 0:
                continue
            for first in range(start // PAGE, end // PAGE, CHUNK):
                count = min(CHUNK, end // PAGE - first)
                try:
                    f.seek(first * 8)
                    data = f.read(count * 8)
                except OSError:
                    break
                if data == empty[:len(data)]:
                    continue
                for (entry,) in struct.iter_unpack("Q", data):
                    if entry >> 63:  # present: the frame number
                        frame = entry & ((1 << 55) - 1)
                        if not frame:
                            raise RuntimeError("the pagemap hides frame numbers: run the benchmark as root")
                        frames.add(frame)
                    elif entry >> 62 & 1:  # swapped: the slot, apart from frame numbers
                        frames.add(-(entry & ((1 << 55) - 1)) - 1)
    return frames


def kind_of(perms, name):
    if name == "[heap]":
        return "malloc heap"
    if name.startswith("/memfd:") or name.startswith("/dev/shm") or name.startswith("/SYSV"):
        return "shared memory"
    if ".so" in name:
        return "library code" if "x" in perms else "library data"
    if name.startswith("/"):
        return "other files (fonts, caches)"
    if name:
        return name
    if "x" in perms:
        return "JIT code"
    return "anonymous (JS heap, bmalloc/libpas, malloc arenas, decoded images)"


def breakdown(pid, maps):
    """Private and resident KiB of a process by kind of mapping, and the resident code of its largest
    libraries."""
    kinds, libs = {}, {}
    for _, _, perms, name, fields in maps:
        kind = kind_of(perms, name)
        private = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
        k = kinds.setdefault(kind, [0, 0])
        k[0] += private
        k[1] += fields.get("Rss", 0)
        if kind == "library code":
            lib = os.path.basename(name)
            libs[lib] = libs.get(lib, 0) + fields.get("Rss", 0)
    lines = [f"    {process_name(pid)} {pid}:"]
    for kind, (private, rss) in sorted(kinds.items(), key=lambda x: -x[1][1]):
        if rss >= 512:
            lines.append(f"      {rss / 1024:6.1f} MiB resident, {private / 1024:6.1f} private: {kind}")
    top = sorted(libs.items(), key=lambda x: -x[1])[:4]
    lines.append("      code of " + ", ".join(f"{lib} {kib / 1024:.1f}" for lib, kib in top))
    return "\n".join(lines)


def measure(args, env, settle, stop, explain=False, shown=None):
    """Starts the program, waits until a window of it shows (and `shown` has run on it), then `settle` seconds;
    answers the PSS in KiB of each process of its tree by name, and the tree's own pages in KiB."""
    process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = wait_until(lambda: visible_window(process.pid), 60, f"a window of {os.path.basename(args[0])}")
        if shown:
            shown(wid)
        time.sleep(settle)  # the idle state being measured, not a wait for a condition
        by_name = {}
        frames = set()
        for pid in tree(process.pid):
            name = process_name(pid)
            by_name[name] = by_name.get(name, 0) + pss_kib(pid)
            maps = mappings(pid)
            frames |= page_frames(pid, maps)
            if explain:
                print(breakdown(pid, maps), flush=True)
        return by_name, len(frames) * PAGE // 1024
    finally:
        end_process(process, stop)


def quit_launcher(process):
    if activate_action("test-tray-menu", gvariant_string("quit")).returncode != 0:
        process.terminate()


def describe(by_name):
    return ", ".join(f"{name} {kib / 1024:.0f}" for name, kib in sorted(by_name.items(), key=lambda x: -x[1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=60.0)
    parser.add_argument("--breakdown", action="store_true")
    opts = parser.parse_args()

    ensure_display()

    wm = start_window_manager()
    ours, theirs, ours_pss, theirs_pss = [], [], [], []
    sandbox = Sandbox()
    try:
        stand_in = StandIn(sandbox, ORIGIN, {"status": {"online": False}})
        try:
            snapshot = snapshot_login(opts.binary, stand_in, sandbox)
        finally:
            stand_in.stop()
        folder = os.path.join(sandbox.root, "snapshot")
        write_snapshot(folder, opts.dist, "snapshot", snapshot)
        with PageServer(folder) as server:
            url = server.url.replace("index.html", "snapshot.html")
            # Taking turns, so drift of the machine weighs on both alike.
            for i in range(opts.runs):
                explain = opts.breakdown and i == 0
                root, env = fresh_env()
                a, a_own = measure([opts.binary], env, opts.settle, quit_launcher, explain)
                shutil.rmtree(root, ignore_errors=True)
                root, env = fresh_env(**LIKE_LAUNCHER_ENV)
                b, b_own = measure([MINIBROWSER, *LIKE_LAUNCHER_ARGS, url], env, opts.settle,
                                   lambda p: p.terminate(), explain, lambda wid: fit_view(wid, wait_until))
                shutil.rmtree(root, ignore_errors=True)
                print(f"run {i + 1}: own pages launcher {a_own / 1024:.0f} MiB, MiniBrowser {b_own / 1024:.0f} MiB; "
                      f"PSS launcher {sum(a.values()) / 1024:.0f} MiB ({describe(a)}), "
                      f"MiniBrowser {sum(b.values()) / 1024:.0f} MiB ({describe(b)})", flush=True)
                ours.append(a_own)
                theirs.append(b_own)
                ours_pss.append(sum(a.values()))
                theirs_pss.append(sum(b.values()))
    finally:
        sandbox.cleanup()
        wm.terminate()
    o, t = statistics.median(ours) / 1024, statistics.median(theirs) / 1024
    ratios = sorted(a / b for a, b in zip(ours, theirs))
    pss_ratios = sorted(a / b for a, b in zip(ours_pss, theirs_pss))
    load = os.getloadavg()
    print(f"idle memory {opts.settle:.0f} s after the window shows, the tree's own pages: launcher {o:.0f} MiB, "
          f"MiniBrowser like-configured {t:.0f} MiB (medians of {opts.runs}); ratio min {ratios[0]:.2f} median "
          f"{statistics.median(ratios):.2f} max {ratios[-1]:.2f} (target <= 1.0); PSS ratio min "
          f"{pss_ratios[0]:.2f} median {statistics.median(pss_ratios):.2f} max {pss_ratios[-1]:.2f}; "
          f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
