"""What the real-window benchmarks share: a display and session bus of their own, fresh data folders, and
WebKitGTK's MiniBrowser as the outside tool beside the launcher."""

import os
import sys
import tempfile

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def ensure_display():
    """Without a display, starts this script again under xvfb-run and a session bus of its own."""
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--",
                               sys.executable] + sys.argv)


def fresh_env(**extra):
    """A temporary root holding the XDG data, cache and config folders, and the environment naming them."""
    root = tempfile.mkdtemp(prefix="ov-bench-")
    env = dict(os.environ)
    env.update(XDG_DATA_HOME=os.path.join(root, "data"), XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), NO_COLOR="1", **extra)
    return root, env
