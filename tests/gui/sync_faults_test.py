"""A sync that goes wrong in the middle of its download, in the real window: the server holding back a file (the
progress line says it waits, then takes its figures again; held from the first large file on, it says so within
seconds of the start, in the sync and the launch dialog), the servers stopped (the network advice above the
engine's text, and in the launch's failure a retry offered) and the install disk filled (the disk advice above the
engine's text).

    sync_faults_test.py --binary PATH --origin ombrel://localhost --artifacts DIR SCENARIO
"""

import contextlib
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Skipped, check, run_scenarios, set_language, wait_until, window_shots  # noqa: E402
from page_test import body_text, click_button, run_async  # noqa: E402
from play_test import (MODS, VANILLA, publish, token_route, vanilla_game, wait_for_launch_enabled,  # noqa: E402
                       wait_for_text)
from story_test import (NOT_INSTALLED, UNREACHABLE, WATCH_PROGRESS, dialog_buttons, dialog_text,  # noqa: E402
                        signed_in)

HELD = "resourcepacks/ombrel-textures.zip"
BASE = "resourcepacks/ombrel-base.zip"
MIB = 1 << 20
# The held file is three quarters of the bytes.
EXTRA = {BASE: bytes(range(256)) * (2 * MIB // 256),
         HELD: bytes(range(255, -1, -1)) * (6 * MIB // 256)}
FILES = {**MODS, **EXTRA}
WAITING = {"fr": "En attente du serveur : aucune donnée reçue depuis quelques secondes",
           "en": "Waiting for the server: no data received for a few seconds"}
DISK_ADVICE = "Libérez de l'espace sur votre disque ou changez le dossier d'installation dans Paramètres."


def held_routes(release):
    """The held file's head goes out at once, its body once `release` exists; both large files come in small slow
    pieces, so the engine's reports (one a tenth of a second at the most) see their bytes arrive."""
    slow = {"action": "file", "chunk": 65536, "delay_ms": 40}
    return [{"path": f"/p/{HELD}", "hold_until": release, **slow}, {"path": f"/p/{BASE}", **slow}]


def progress_line(wd):
    return wd.execute("const d = document.querySelector('[role=dialog] .sync-progress-detail');"
                      "return d ? d.textContent : null")


@contextlib.contextmanager
def held_sync(opts, sandbox, release, before_sync=None, launch=False):
    """Signs in on home, starts the sync (with `launch`, the launch and its sync of a first install) and waits until
    every byte but the held file's has arrived and the line says the download waits; `before_sync` runs just
    before the click."""
    if launch:
        files = {**vanilla_game(opts.binary, "exit 0\n"), **EXTRA}
        setup = dict(routes=[*held_routes(release), token_route()], game="exit 0\n",
                     prepare=lambda stand_in: publish(stand_in, "1.0.0", files, loader=VANILLA))
    else:
        setup = dict(routes=held_routes(release), prepare=lambda stand_in: publish(stand_in, "1.0.0", FILES))
    with signed_in(opts, sandbox, "#/home", **setup) as (wd, stand_in):
        if launch:
            wait_for_launch_enabled(wd)
        else:
            wait_for_text(wd, NOT_INSTALLED, 90, "home saying the modpack is not installed")
        if before_sync:
            before_sync(wd)
        wd.execute(WATCH_PROGRESS)
        click_button(wd, "Lancer le Jeu" if launch else "Synchroniser")
        try:
            wait_until(lambda: progress_line(wd) == WAITING["fr"], 90, "the line saying the download waits")
        except Failure as e:
            raise Failure(f"{e}; the dialog shows {dialog_text(wd)!r} after {wd.execute('return window.__progress')}")
        seen = wd.execute("return window.__progress")
        check(any("Mo/s" in s for s in seen), f"no figures before the wait: {seen}")
        yield wd, stand_in


def scenario_stalled(opts, sandbox):
    release = os.path.join(sandbox.root, "release")
    with held_sync(opts, sandbox, release) as (wd, _):
        window_shots(wd, opts, "sync-stalled")
        check(progress_line(wd) == WAITING["fr"], f"the line after the pictures: {progress_line(wd)!r}")
        open(release, "w").close()
        wait_for_text(wd, "Sync terminé · 5 téléchargés, 0 ignorés.", 120, "the sync toast")
        seen = wd.execute("return window.__progress")
        last_wait = max(i for i, s in enumerate(seen) if any(w in s for w in WAITING.values()))
        check(any(re.search(r"Téléchargement….*\d+\.\d Mo/s", s) for s in seen[last_wait + 1:]),
              f"no figures once the bytes flowed again: {seen[last_wait:]}")


# The first large file after the small ones, held after each 64 KiB piece as a server that has stopped sending.
EARLY_HELD = "resourcepacks/ombrel-early.zip"
EARLY = {EARLY_HELD: bytes(range(256)) * (4 * MIB // 256)}
EARLY_ROUTE = {"path": f"/p/{EARLY_HELD}", "action": "file", "chunk": 65536, "delay_ms": 200_000}
SPEED_UNIT = {"fr": "Mo/s", "en": "MB/s"}
DOWNLOADING = {"fr": "Téléchargement…", "en": "Downloading…"}
# Each text the dialog's progress line shows, with the page's time it appeared.
WATCH_TIMED = ("window.__timed = []; new MutationObserver(() => {"
               " const d = document.querySelector('[role=dialog] .sync-progress');"
               " const t = d ? d.textContent : null; const last = window.__timed[window.__timed.length - 1];"
               " if (t !== null && (!last || last[1] !== t)) window.__timed.push([Date.now(), t]);"
               "}).observe(document.body, {subtree: true, childList: true, characterData: true});")


def stalled_early(opts, sandbox, launch, lang, shots):
    """The sync (with `launch`, the launch and its sync of a first install) in `lang`, the server holding the first
    large file after the small ones: the dialog shows the download's figures, then within seconds of the start
    says it waits, in both languages."""
    if launch:
        files = {**vanilla_game(opts.binary, "exit 0\n"), **EARLY}
        setup = dict(routes=[EARLY_ROUTE, token_route()], game="exit 0\n",
                     prepare=lambda stand_in: publish(stand_in, "1.0.0", files, loader=VANILLA))
    else:
        setup = dict(routes=[EARLY_ROUTE], prepare=lambda stand_in: publish(stand_in, "1.0.0", {**MODS, **EARLY}))
    with signed_in(opts, sandbox, "#/home", **setup) as (wd, stand_in):
        if launch:
            wait_for_launch_enabled(wd)
        else:
            wait_for_text(wd, NOT_INSTALLED, 90, "home saying the modpack is not installed")
        set_language(wd, lang)
        wd.execute(WATCH_TIMED)
        clicked = wd.execute("return Date.now()")
        click_button(wd, "Lancer le Jeu" if launch else "Synchroniser")
        wait_until(lambda: stand_in.requests("GET", f"/p/{EARLY_HELD}"), 90, "the held file asked")
        held = time.time() * 1000
        try:
            wait_until(lambda: progress_line(wd) == WAITING[lang], 120, "the line saying the download waits")
        except Failure as e:
            raise Failure(f"{e}; the dialog showed {wd.execute('return window.__timed')}")
        asked = [r.get("range") or "" for r in stand_in.requests("GET", f"/p/{EARLY_HELD}")]
        timed = wd.execute("return window.__timed")
        waited = next(at for at, text in timed if WAITING[lang] in text)
        figures = [text for _, text in timed if DOWNLOADING[lang] in text and SPEED_UNIT[lang] in text]
        print(f"{'launch' if launch else 'sync'} dialog in {lang}: the waiting line {(waited - clicked) / 1000:.1f} s "
              f"after the click, {(waited - held) / 1000:.1f} s after the held file's first piece was asked; "
              f"figures before it: {figures}")
        # A range without bytes for a minute is asked again from where it stopped, to the same end: the line must
        # come from the held file's first pieces, before any of its ranges had to be asked again.
        ends = [a.rpartition("-")[2] for a in asked]
        shown = [(round((at - clicked) / 1000, 1), text) for at, text in timed]
        check(len(ends) == len(set(ends)), f"the waiting line came once a range was asked again ({asked}): {shown}")
        check(figures, f"no download figures before the wait: {[text for _, text in timed]}")
        other = "en" if lang == "fr" else "fr"
        set_language(wd, other)
        wait_until(lambda: progress_line(wd) == WAITING[other], 20, f"the waiting line in {other}")
        window_shots(wd, opts, shots)
        check(progress_line(wd) == WAITING[other], f"the line after the pictures: {progress_line(wd)!r}")


def scenario_stalled_early(opts, sandbox):
    stalled_early(opts, sandbox, launch=False, lang="fr", shots="sync-stalled-early")


def scenario_launch_stalled_early(opts, sandbox):
    stalled_early(opts, sandbox, launch=True, lang="en", shots="launch-stalled-early")


def scenario_servers_stopped(opts, sandbox):
    with held_sync(opts, sandbox, os.path.join(sandbox.root, "never")) as (wd, stand_in):
        stand_in.stop()
        wait_for_text(wd, UNREACHABLE, 120, "the network advice in the dialog", read=dialog_text)
        advice = wd.execute("return document.querySelector('[role=dialog] [role=alert]').textContent")
        check(advice == UNREACHABLE, f"the advice reads {advice!r}")
        detail = wd.execute("return document.querySelector('[role=dialog] .log-console').textContent")
        check(detail.startswith(f"✗ {HELD} failed after 4 retries: ") and "Couldn't connect to server" in detail,
              f"the engine's text reads {detail!r}")
        text = dialog_text(wd)
        check("Échec de la synchronisation" in text and "Intégrité vérifiée" not in text, text)
        check(body_text(wd).count(UNREACHABLE) == 1, "the failure is shown more than once")
        window_shots(wd, opts, "sync-servers-stopped")


def scenario_launch_servers_stopped(opts, sandbox):
    with held_sync(opts, sandbox, os.path.join(sandbox.root, "never"), launch=True) as (wd, stand_in):
        stand_in.stop()
        wait_for_text(wd, "Synchronisation échouée", 120, "the launch's failure", read=dialog_text)
        text = dialog_text(wd)
        check(f"{UNREACHABLE} ({HELD} failed after 4 retries: " in text and "Couldn't connect to server)" in text,
              f"the launch's failure reads {text!r}")
        check("Vérifiez votre connexion. Réessayez depuis l’onglet Modpack." in text, text)
        check("Réessayer" in dialog_buttons(wd), f"no retry offered: {dialog_buttons(wd)}")
        window_shots(wd, opts, "launch-servers-stopped")


def scenario_disk_full(opts, sandbox):
    folder = os.path.join(sandbox.root, "small-disk")
    os.makedirs(folder)
    # Room for the sync's own space check (the bytes, a tenth and its 256 MiB reserve); filled once it has begun.
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=300m", "tmpfs", folder], capture_output=True)
    if mounted.returncode != 0:
        raise Skipped(f"mount: {mounted.stderr.decode().strip()}")
    release = os.path.join(sandbox.root, "release")

    def install_on_small_disk(wd):
        out = run_async(wd, "await window.__OV_TEST__.stores.settings.getState()"
                            f".patchGeneral({{installRoot: {json.dumps(folder)}}});"
                            "window.__OV_TEST__.stores.modpack.getState().setInstallPath(null); return 1;")
        check(out == ["ok", 1], f"settings: {out}")

    try:
        with held_sync(opts, sandbox, release, before_sync=install_on_small_disk) as (wd, _):
            free = os.statvfs(folder)
            subprocess.run(["fallocate", "-l", str(free.f_bavail * free.f_frsize - MIB), os.path.join(folder, "filler")],
                           check=True)
            open(release, "w").close()
            wait_for_text(wd, DISK_ADVICE, 90, "the disk advice in the dialog", read=dialog_text)
            advice = wd.execute("return document.querySelector('[role=dialog] [role=alert]').textContent")
            check(advice == f"Le disque contenant {folder}/current est plein.{DISK_ADVICE}", f"the advice reads {advice!r}")
            detail = wd.execute("return document.querySelector('[role=dialog] .log-console').textContent")
            check(detail.startswith(f"✗ Espace disque insuffisant : impossible d'écrire {HELD} (")
                  and detail.endswith("(os error 28))"), f"the engine's text reads {detail!r}")
            check(body_text(wd).count(DISK_ADVICE) == 1, "the failure is shown more than once")
            window_shots(wd, opts, "sync-disk-full")
    finally:
        subprocess.run(["umount", folder], capture_output=True)


SCENARIOS = {"sync_stalled": scenario_stalled, "sync_servers_stopped": scenario_servers_stopped,
             "launch_servers_stopped": scenario_launch_servers_stopped, "sync_disk_full": scenario_disk_full,
             "sync_stalled_early": scenario_stalled_early, "launch_stalled_early": scenario_launch_stalled_early}

if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS))
