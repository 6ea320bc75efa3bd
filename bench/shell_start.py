"""The shell beside WebKitGTK's MiniBrowser: process start to the page's first command answer (MiniBrowser loads
the same built page over loopback HTTP), and a command round trip through the bridge beside a fetch of a
one-byte asset from the program's own scheme.

    shell_start.py --binary BUILD/ombrel-vale-launcher --dist BUILD/web/dist [--runs 15] [--round-trips 500]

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
    return statistics.median(ours), statistics.median(theirs)


ROUND_TRIP_JS = """
const done = arguments[arguments.length - 1];
const n = arguments[0];
const ipc = window.__OV_IPC__;
async function per_call(fn) {
  for (let i = 0; i < 50; i++) await fn();
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await fn();
  return (performance.now() - t0) / n;
}
(async () => {
  const out = {};
  out.command = await per_call(() => ipc.invoke('is_auth_gated_build'));
  out.shell = await per_call(() => ipc.invoke('app:version'));
  out.fetch = await per_call(() => fetch('/__test/one-byte', {cache: 'no-store'}).then(r => r.text()));
  done(out);
})().catch(e => done({error: String(e)}));
"""


def round_trips(opts):
    sandbox = Sandbox()
    wd = WebDriver(sandbox.env())
    try:
        wd.start(opts.binary)
        wd.execute_async("const done = arguments[0];"
                         "(function wait() { document.readyState === 'complete' ? done(1) : setTimeout(wait, 20); })();")
        wd._request("POST", wd._s("/timeouts"), {"script": 300000})
        return wd.execute_async(ROUND_TRIP_JS, opts.round_trips)
    finally:
        wd.quit()
        sandbox.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--round-trips", type=int, default=500)
    opts = parser.parse_args()

    ensure_display()

    wm = start_window_manager()
    try:
        with PageServer(opts.dist) as server:
            ours, theirs = start_times(opts, server.url)
        print(f"start to first answer: launcher {ours * 1000:.0f} ms, MiniBrowser to a loaded page "
              f"{theirs * 1000:.0f} ms (medians of {opts.runs}); ratio {ours / theirs:.2f} (target <= 1.2)")
        rt = round_trips(opts)
        if "error" in rt:
            raise SystemExit(f"round trip failed: {rt['error']}")
        print(f"round trip: command {rt['command'] * 1000:.0f} us, shell operation {rt['shell'] * 1000:.0f} us, "
              f"fetch of one byte {rt['fetch'] * 1000:.0f} us (means of {opts.round_trips}); "
              f"ratio {rt['command'] / rt['fetch']:.2f} (target <= 0.75)")
    finally:
        wm.terminate()


if __name__ == "__main__":
    main()
