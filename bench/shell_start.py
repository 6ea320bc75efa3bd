#!/usr/bin/python3
"""The shell beside WebKitGTK's MiniBrowser: process start to the page's first command answer (MiniBrowser loads
the same built page over loopback HTTP), and a command round trip through the bridge beside a fetch of a
one-byte asset from the program's own scheme.

    shell_start.py --binary BUILD/ombrel-vale-launcher --dist BUILD/web/dist [--runs 15] [--round-trips 200] [--batches 15]
                   [--round-trip-only]

Needs a test build (its hooks: exit at the first answer, the one-byte asset, WebDriver automation). Without a
display it starts itself again under xvfb-run and a session bus of its own.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
sys.path.insert(0, HERE)
from harness import Sandbox, WebDriver, start_window_manager  # noqa: E402
from page_server import PageServer  # noqa: E402
from window_bench import MINIBROWSER, ensure_display, fresh_env  # noqa: E402


def timed(args, env):
    start = time.perf_counter()
    done = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          timeout=120)
    return time.perf_counter() - start, done


def start_times(opts, page):
    ours, theirs = [], []
    # Interleaved, so that drift of the machine weighs on both alike.
    for i in range(opts.runs + 1):
        root, env = fresh_env(OV_TEST_EXIT_AT_FIRST_ANSWER="1")
        t, done = timed([opts.binary], env)
        shutil.rmtree(root, ignore_errors=True)
        if "ov-first-answer" not in done.stdout:
            raise SystemExit(f"the launcher ended without a first answer (status {done.returncode})")
        root, env = fresh_env()
        u, _ = timed([MINIBROWSER, "--exit-after-load", page], env)
        shutil.rmtree(root, ignore_errors=True)
        if i > 0:  # the first pair warms the caches
            ours.append(t)
            theirs.append(u)
    return ours, theirs


# Batches of each kind in turn (command, shell operation, one-byte fetch), so that drift of the machine weighs on
# all three alike; each figure is the median of its batches' means, the ratio's spread that of each command
# batch beside the fetch batch next to it.
ROUND_TRIP_JS = """
const done = arguments[arguments.length - 1];
const [n, batches] = arguments;
const ipc = window.__OV_IPC__;
const kinds = {
  command: () => ipc.invoke('is_auth_gated_build'),
  shell: () => ipc.invoke('app:version'),
  fetch: () => fetch('/__test/one-byte', {cache: 'no-store'}).then(r => r.text()),
};
async function mean(fn, count) {
  const t0 = performance.now();
  for (let i = 0; i < count; i++) await fn();
  return (performance.now() - t0) / count;
}
(async () => {
  const out = {command: [], shell: [], fetch: []};
  for (const fn of Object.values(kinds)) await mean(fn, 100);
  for (let b = 0; b < batches; b++) {
    for (const [name, fn] of Object.entries(kinds)) out[name].push(await mean(fn, n));
  }
  done(out);
})().catch(e => done({error: String(e)}));
"""


def round_trips(opts):
    sandbox = Sandbox()
    wd = WebDriver(sandbox.env())
    try:
        wd.start(opts.binary)
        # The page settled: ready, and its start-up work done.
        wd.execute_async("const done = arguments[0];"
                         "(function wait() { performance.getEntriesByName('ov-frontend-ready').length"
                         " ? setTimeout(() => done(1), 1500) : setTimeout(wait, 20); })();")
        wd._request("POST", wd._s("/timeouts"), {"script": 600000})
        return wd.execute_async(ROUND_TRIP_JS, opts.round_trips, opts.batches)
    finally:
        wd.quit()
        sandbox.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--round-trips", type=int, default=200, help="calls per batch")
    parser.add_argument("--batches", type=int, default=15)
    parser.add_argument("--round-trip-only", action="store_true")
    opts = parser.parse_args()

    ensure_display()

    wm = start_window_manager()
    try:
        if not opts.round_trip_only:
            with PageServer(opts.dist) as server:
                runs, their_runs = start_times(opts, server.url)
            ours, theirs = statistics.median(runs), statistics.median(their_runs)
            per_run = sorted(a / b for a, b in zip(runs, their_runs))
            load = os.getloadavg()
            print(f"start to first answer: launcher {ours * 1000:.0f} ms, MiniBrowser to a loaded page "
                  f"{theirs * 1000:.0f} ms (medians of {opts.runs}); ratio {ours / theirs:.2f} (per run min "
                  f"{per_run[0]:.2f} median {statistics.median(per_run):.2f} max {per_run[-1]:.2f}; target <= 0.7); "
                  f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
        rt = round_trips(opts)
        if "error" in rt:
            raise SystemExit(f"round trip failed: {rt['error']}")
        cmd, shell, fetch = (statistics.median(rt[k]) for k in ("command", "shell", "fetch"))
        ratios = sorted(c / f for c, f in zip(rt["command"], rt["fetch"]))
        load = os.getloadavg()
        print(f"round trip: command {cmd * 1000:.0f} us, shell operation {shell * 1000:.0f} us, "
              f"fetch of one byte {fetch * 1000:.0f} us (medians of {opts.batches} batches of {opts.round_trips}); "
              f"ratio {cmd / fetch:.2f} (batches: min {ratios[0]:.2f} median {statistics.median(ratios):.2f} "
              f"max {ratios[-1]:.2f}; target <= 0.5); load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    finally:
        wm.terminate()


if __name__ == "__main__":
    main()
