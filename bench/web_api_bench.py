#!/usr/bin/python3
"""The launcher API client in the real window: 200 apiGet of /api/status against the loopback stand-in beside 200
plain fetch of the same URL from the same page and curl from outside, and the time from navigation to
"frontend-ready".

Both ways are timed on the page at rest (its opening motion over), after 10 calls of each, in alternating blocks
of 10 calls: the page's start-up work (its first collections, the compiling of its scripts) and the machine's
load then fall on both alike, where timing one way after the other gave the first the page's start.

Needs a test build (its page hooks, the stand-in routing, WebDriver automation); run under xvfb-run and
dbus-run-session, as the shell_start benchmark does.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from harness import Sandbox, StandIn, WebDriver, start_window_manager, wait_until  # noqa: E402

STATUS_URL = "https://api.ombrel-vale.test/api/status"

CALLS = """
const done = arguments[0], n = arguments[1], block = 10;
(async () => {
  const api = window.__OV_TEST__.api;
  const ways = [() => api.apiGet('/api/status'),
                () => fetch(api.apiUrl('/api/status'), {cache: 'no-store'}).then(r => r.json())];
  for (const way of ways) for (let i = 0; i < block; i++) await way();
  const spent = [0, 0];
  for (let made = 0; made < n; made += block) {
    for (const [k, way] of ways.entries()) {
      const t0 = performance.now();
      for (let i = 0; i < block; i++) await way();
      spent[k] += performance.now() - t0;
    }
  }
  return spent;
})().then(done, e => done(String(e)));
"""

# The page's opening motion (the splash, the crest's wave) has ended.
AT_REST = "return document.getAnimations().every((a) => a.playState !== 'running')"


def curl_loop(stand_in, n):
    # One curl process for all the requests, so that its start-up is not counted n times.
    args = ["curl", "-s", "-o", "/dev/null", "--cacert", os.path.join(stand_in.certs, "ca.pem"),
            "--connect-to", f"api.ombrel-vale.test:443:127.0.0.1:{stand_in.port}"]
    for i in range(n):
        if i:
            args.append("--next")
            args += ["-s", "-o", "/dev/null", "--cacert", os.path.join(stand_in.certs, "ca.pem"),
                     "--connect-to", f"api.ombrel-vale.test:443:127.0.0.1:{stand_in.port}"]
        args.append(STATUS_URL)
    t0 = time.monotonic()
    subprocess.run(args, check=True)
    return (time.monotonic() - t0) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--origin", default="ombrel://localhost")
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--runs", type=int, default=5)
    opts = parser.parse_args()

    wm = start_window_manager()
    sandbox = Sandbox()
    stand_in = StandIn(sandbox, opts.origin, {"status": {"online": True, "ping": 9}})
    wd = WebDriver(sandbox.env(**stand_in.environment))
    try:
        wd.start(opts.binary)
        mark = "const m = performance.getEntriesByName('ov-frontend-ready'); return m.length ? m[0].startTime : null"
        ready = lambda: wait_until(lambda: wd.execute(mark), 60, "frontend-ready")  # noqa: E731
        ready()
        client, plain, outside, start = [], [], [], []
        for _ in range(opts.runs):
            wd.navigate(opts.origin + "/index.html")
            start.append(ready())
            wait_until(lambda: wd.execute(AT_REST), 60, "the page at rest")
            c, p = wd.execute_async(CALLS.replace("arguments[1]", str(opts.calls)))
            client.append(c)
            plain.append(p)
            outside.append(curl_loop(stand_in, opts.calls))
        c, p, o = statistics.median(client), statistics.median(plain), statistics.median(outside)
        ratios = sorted(a / b for a, b in zip(client, plain))
        print(f"  {opts.calls} apiGet {c:.0f} ms, {opts.calls} plain fetch {p:.0f} ms, curl {o:.0f} ms "
              f"(medians of {opts.runs})")
        print(f"  apiGet beside plain fetch: {statistics.median(ratios):.2f} (target <= 1.3; min / max of "
              f"{opts.runs} runs {ratios[0]:.2f} / {ratios[-1]:.2f}); beside curl: {c / o:.2f}")
        print(f"  navigation to frontend-ready: {statistics.median(start):.0f} ms (median)")
    finally:
        wd.quit()
        stand_in.stop()
        sandbox.cleanup()
        wm.terminate()


if __name__ == "__main__":
    main()
