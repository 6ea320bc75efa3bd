"""The launcher API client in the real window: 200 apiGet of /api/status against the loopback stand-in beside 200
plain fetch of the same URL from the same page and curl from outside, and the time from navigation to
"frontend-ready".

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
const done = arguments[0], n = arguments[1];
(async () => {
  const api = window.__OV_TEST__.api;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await api.apiGet('/api/status');
  const client = performance.now() - t0;
  const t1 = performance.now();
  for (let i = 0; i < n; i++) await fetch(api.apiUrl('/api/status'), {cache: 'no-store'}).then(r => r.json());
  return [client, performance.now() - t1];
})().then(done, e => done(String(e)));
"""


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
            c, p = wd.execute_async(CALLS.replace("arguments[1]", str(opts.calls)))
            client.append(c)
            plain.append(p)
            outside.append(curl_loop(stand_in, opts.calls))
        c, p, o = statistics.median(client), statistics.median(plain), statistics.median(outside)
        print(f"  {opts.calls} apiGet {c:.0f} ms, {opts.calls} plain fetch {p:.0f} ms, curl {o:.0f} ms "
              f"(medians of {opts.runs})")
        print(f"  apiGet beside plain fetch: {c / p:.2f} (target <= 1.3); beside curl: {c / o:.2f}")
        print(f"  navigation to frontend-ready: {statistics.median(start):.0f} ms (median)")
    finally:
        wd.quit()
        stand_in.stop()
        sandbox.cleanup()
        wm.terminate()


if __name__ == "__main__":
    main()
