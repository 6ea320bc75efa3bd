"""The settings-side screens in the real window: the first-run wizard, settings, profiles and the staff console."""

import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Failure, StandIn, WebDriver, browse_sign_in, check, run_scenarios, wait_until,  # noqa: E402
                     window_shots)
from page_test import (PLAYER_UUID, body_text, click_button, files_holding, hash_is, launcher_pid,  # noqa: E402
                       page_ready, quit_and_wait, store_document)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "java")
OPENJDK17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java"
STAFF_KEY = "staff-gui-2d9f-secret-key"
ACCESS = "AT-screens-6b0e-secret-access"
SESSION = "ST-screens-3f5c-secret-session"


def make_fake_jdk21(home):
    """A JDK home whose java answers the version probe as a 21 and runs this machine's OpenJDK for anything else."""
    with open(os.path.join(FIXTURES, "fake21-probe-stderr.txt"), encoding="utf-8") as f:
        probe = f.read()
    os.makedirs(os.path.join(home, "bin"))
    os.makedirs(os.path.join(home, "lib", "server"))
    java = os.path.join(home, "bin", "java")
    with open(java, "w") as f:
        f.write('#!/bin/sh\nif [ "$#" -eq 2 ] && [ "$1" = -XshowSettings:properties ] && [ "$2" = -version ]; then\n'
                f"/bin/cat >&2 <<'OMBREL_FAKE_EOF'\n{probe}OMBREL_FAKE_EOF\nexit 0\nfi\n"
                f'exec {OPENJDK17} "$@"\n')
    os.chmod(java, 0o755)
    with open(os.path.join(home, "release"), "w") as f:
        f.write('IMPLEMENTOR="Ombrel test"\nJAVA_VERSION="21.0.5"\n')
    open(os.path.join(home, "lib", "server", "libjvm.so"), "w").close()
    return java


def fake_zenity(sandbox, folder):
    """The folder picker first on PATH: records its arguments and answers the folder."""
    picker = os.path.join(sandbox.bin, "zenity")
    with open(picker, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{sandbox.root}/zenity.txt"\nprintf "%s\\n" "{folder}"\n')
    os.chmod(picker, 0o755)


def set_field(wd, label, value):
    """Types into a React field the way the player's input does: the native setter, then input and change."""
    found = wd.execute("""
        const el = document.querySelector(`[aria-label="${arguments[0]}"]`);
        if (!el) return false;
        const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
        el.dispatchEvent(new Event('input', { bubbles: true }));
        el.dispatchEvent(new Event('change', { bubbles: true }));
        return true;""", label, value)
    check(found, f"no field '{label}'")


def click_label(wd, label):
    clicked = wd.execute("const el = document.querySelector(`[aria-label=\"${arguments[0]}\"]`);"
                         "if (el) el.click(); return !!el;", label)
    check(clicked, f"no element '{label}'")


def tick(wd, label):
    """Checks a box, again if a re-render dropped the click, until it reads checked."""
    script = ("const el = document.querySelector(`input[aria-label=\"${arguments[0]}\"]`);"
              "if (el && !el.checked) el.click(); return !!el && el.checked;")
    wait_until(lambda: wd.execute(script, label), 20, f"the box '{label}' checked")


def press(wd, text):
    """Clicks the button with this text once it is enabled."""
    script = ("const b = [...document.querySelectorAll('button')].find(x => x.textContent.includes(arguments[0]));"
              "if (!b || b.disabled) return false; b.click(); return true;")
    wait_until(lambda: wd.execute(script, text), 20, f"the button '{text}'")


def settings_of(sandbox):
    return store_document(sandbox).get("settings", {})


def go(wd, route):
    wd.execute("location.hash = arguments[0]", "#" + route)
    wait_until(lambda: hash_is(wd, "#" + route), 20, f"the route {route}")


def in_window(env, opts, name, body):
    """One launcher start under WebDriver; a failing step leaves a screenshot. Ends once the launcher exited."""
    wd = WebDriver(env)
    pid = None
    try:
        try:
            wd.start(opts.binary)
        except OSError as e:
            raise Failure(f"no WebDriver session for the {name} start: {e}")
        page_ready(wd)
        # Its pid, so the next start waits for it to exit and comes up as a first instance.
        pid = wait_until(launcher_pid, 30, "the launcher's window")
        body(wd)
    except Failure:
        try:  # best effort: a window that paints nothing never answers it
            png = wd._request("GET", wd._s("/screenshot"), timeout=15)
            with open(os.path.join(opts.artifacts, f"first-run-{name}-failed.png"), "wb") as f:
                f.write(base64.b64decode(png))
        except Exception as e:  # noqa: BLE001
            print(f"no screenshot: {e}")
        raise
    finally:
        quit_and_wait(wd, pid)


def scenario_page_first_run(opts, sandbox):
    jdk = os.path.join(sandbox.root, "jdk-21")
    java = make_fake_jdk21(jdk)
    folder = os.path.join(sandbox.root, "Jeux", "Ombrel")
    os.makedirs(folder)
    fake_zenity(sandbox, folder)
    api = {
        "sign_in": {"session": {"username": "Aube", "uuid": PLAYER_UUID, "accessToken": ACCESS,
                                "sessionToken": SESSION, "expires_in": 24 * 3600}},
        "admin_key": STAFF_KEY,
        "deep_delay_ms": 1500,
        "readiness": {"overall": "ready", "launcher": {"version": "2.0.31", "versionOk": True}},
        "metrics": {"totalRequests": 1234, "routes": [{"path": "/api/status", "count": 77, "avgMs": 9, "errors": 0}]},
    }
    stand_in = StandIn(sandbox, opts.origin, api)
    browse_sign_in(sandbox, stand_in)
    env = sandbox.env(JAVA_HOME=jdk, **stand_in.environment)
    os.makedirs(opts.artifacts, exist_ok=True)
    profile = {}

    def first_start(wd):
        # An empty folder: the sign-in leads into the wizard, which ends on /home.
        wait_until(lambda: hash_is(wd, "#/login"), 60, "the login screen")
        click_button(wd, "Se connecter avec Microsoft")
        # The toast comes with the login screen's own move to /home, which lands on the wizard once more.
        wait_until(lambda: hash_is(wd, "#/wizard") and "Connecté en tant que Aube." in body_text(wd), 60,
                   "the wizard after the first sign-in")
        tick(wd, "Conditions")
        tick(wd, "Âge")
        window_shots(wd, opts, "wizard-privacy")
        press(wd, "Continuer")
        wait_until(lambda: "Étape 2 / 4" in body_text(wd), 20, "the language step")
        check(settings_of(sandbox).get("privacyAccepted") is True, f"privacy not saved: {settings_of(sandbox)}")
        press(wd, "Continuer")
        wait_until(lambda: "Étape 3 / 4" in body_text(wd), 20, "the Java step")
        wait_until(lambda: "Java détecté" in body_text(wd), 60, "the fake JDK 21 to be found")
        check(java in body_text(wd), f"the Java step shows {body_text(wd)}")
        press(wd, "Continuer")
        wait_until(lambda: "Étape 4 / 4" in body_text(wd), 20, "the memory step")
        window_shots(wd, opts, "wizard-memory")
        press(wd, "Terminer et jouer")
        wait_until(lambda: hash_is(wd, "#/home"), 30, "/home after the wizard")
        saved = settings_of(sandbox)
        check(saved.get("setupCompleted") is True, f"setup not completed: {saved}")
        check(saved["java"]["path"] == java and saved["java"]["memoryMode"] == "auto",
              f"wizard's Java and memory: {saved['java']}")

        # The folder button saves the install root the picker answers.
        go(wd, "/settings")
        wait_until(lambda: "Dossier d’installation modpack" in body_text(wd), 20, "the settings screen")
        window_shots(wd, opts, "settings")
        click_label(wd, "Choisir le dossier d’installation")
        wait_until(lambda: settings_of(sandbox).get("general", {}).get("installRoot") == folder, 20,
                   "the picked folder in the settings")
        with open(os.path.join(sandbox.root, "zenity.txt"), encoding="utf-8") as f:
            check("--directory" in f.read(), "zenity was not asked for a folder")

        # English switches the Performances block; the blocks without translations stay French.
        check("Mode PC peu puissant" in body_text(wd), "the French block")
        set_field(wd, "Langue du launcher", "en")
        wait_until(lambda: "Low-spec PC mode" in body_text(wd), 20, "the English block")
        check("Mode PC peu puissant" not in body_text(wd) and "Synchroniser avant le lancement" in body_text(wd),
              "the other blocks stay French")
        check(settings_of(sandbox)["general"]["language"] == "en", "language not saved")
        set_field(wd, "Langue du launcher", "fr")

        # A new profile, renamed; the next start must find it.
        go(wd, "/profiles")
        click_button(wd, "Nouvelle Instance")
        wait_until(lambda: len(store_document(sandbox).get("profiles", {}).get("profiles", [])) == 2, 20,
                   "the new profile saved")
        set_field(wd, "Nom de l’instance", "Aube PvP")
        wait_until(lambda: any(p["name"] == "Aube PvP" for p in store_document(sandbox)["profiles"]["profiles"]), 20,
                   "the renamed profile saved")
        window_shots(wd, opts, "profiles")
        profile.update(next(p for p in store_document(sandbox)["profiles"]["profiles"] if p["name"] == "Aube PvP"))

        # An older version left the staff key in clear in the web view's storage.
        wd.execute("localStorage.setItem('ov-admin-api-key', arguments[0])", STAFF_KEY)

    def second_start(wd):
        wait_until(lambda: hash_is(wd, "#/home"), 60, "/home for the restored account")

        # Profiles survive the restart, the new one still selected.
        go(wd, "/profiles")
        wait_until(lambda: "Aube PvP" in body_text(wd), 20, "the renamed profile after the restart")
        doc = store_document(sandbox)
        check(doc["profiles"]["selectedProfileId"] == profile["id"], f"selection {doc['profiles']}")
        check(doc["settings"].get("lastProfileId") == profile["id"], f"last profile {doc['settings'].get('lastProfileId')}")

        # The staff console moves the clear key into the store, encrypted, and fetches with it as typed.
        check(wd.execute("return localStorage.getItem('ov-admin-api-key')") == STAFF_KEY, "the legacy key is gone")
        go(wd, "/admin")
        wait_until(lambda: "READY" in body_text(wd), 30, "the readiness report")
        wait_until(lambda: "1234" in body_text(wd), 30, "the metrics report")
        window_shots(wd, opts, "admin")
        record = store_document(sandbox).get("ov-admin-api-key")
        check(isinstance(record, dict) and record.get("encrypted") is True and STAFF_KEY not in record["value"],
              f"stored staff key {record}")
        check(wd.execute("return localStorage.getItem('ov-admin-api-key')") is None, "the clear key stayed")
        asked = stand_in.requests("GET", "/api/admin/metrics")
        check(asked and all(r["headers"].get("authorization") == STAFF_KEY for r in asked),
              f"admin requests {[r['headers'].get('authorization') for r in asked]}")
        check(any("deep=1" in r["path"] for r in asked), "the deep readiness was not asked")

        # "Réinitialiser" also clears setup: the next guarded screen is the wizard.
        go(wd, "/settings")
        wait_until(lambda: "Réinitialiser" in body_text(wd), 20, "the settings screen")
        wd.execute("window.confirm = () => true")
        click_button(wd, "Réinitialiser")
        wait_until(lambda: settings_of(sandbox).get("setupCompleted") is False, 20, "the reset settings")
        check(not settings_of(sandbox).get("legalAcceptedVersion"), f"legal kept: {settings_of(sandbox)}")
        wd.execute("location.hash = '#/home'")
        wait_until(lambda: hash_is(wd, "#/wizard"), 20, "the wizard after the reset")

    try:
        in_window(env, opts, "first", first_start)
        in_window(env, opts, "second", second_start)
        leaks = files_holding([sandbox.data, sandbox.cache], STAFF_KEY.encode())
        check(not leaks, f"the staff key in clear in {leaks}")
    finally:
        stand_in.stop()


SCENARIOS = {"page_first_run": scenario_page_first_run}

if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS))
