#!/usr/bin/python3
"""Soak, not a test: silent portable updates of a tree of a few thousand files, each killed from outside (SIGKILL of the updater's Wine process) at a random instant of its placement, each followed by a normal run; prints how many left an installation that would not start and how many next runs did not leave the new build whole."""
# Usage: tools/bench/crash_soak.py [--build build/win64-test] [--rounds 200] [--files 3000]
#                                  [--seed N] [--running]
# Needs a win64-test build whose CTest fixtures have run once (Wine prefix,
# test CA in the prefix's Root store); binds 127.0.0.1:443 and 127.0.0.2:443
# (run it through tools/private-loopback.sh, or it takes the machine-wide
# port lock). The placement begins when the package's stub has ended: three
# calibration runs measure when, from the updater's start, the stub ends and
# the run ends; the kills fall at random instants of that span (half in its
# first tenth), timed from each run's start, so that the runs' own jitter
# spreads them over the placement. The table tells where they fell. --running keeps a fake browser
# running, so that the update is staged beside it instead.
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

from conftest import Wine, site_ports_held  # noqa: E402
from job_results import R  # noqa: E402
from test_crash_points import NEW_VERSION, OLD_VERSION, build_state, write_tree  # noqa: E402
from update_rig import (FakeBrowser, Installation, UpdateService, make_package, offer,  # noqa: E402
                        sign, temp_dir)


PACKAGE = "vorn_soak_package.exe"


def make_builds(wine: Wine, work: Path, files: int) -> dict:
    """The old and the new build, `files` small files each: a version
    folder, a shared Locales folder and a top-level file."""
    old_chrome = (wine.build_dir / "fake_installer.exe").read_bytes()
    new_chrome = sign(wine.build_dir / "fake_installer.exe", work / "chrome.exe",
                      wine.build_dir / "testca").read_bytes()
    old = {"chrome.exe": old_chrome, "chrome_elf.dll": b"old elf",
           "Locales/en-US.pak": b"old locale"}
    new = {"chrome.exe": new_chrome, "chrome_elf.dll": b"new elf" * 50,
           "Locales/en-US.pak": b"new locale", "Locales/fr.pak": b"new fr"}
    # Half in the version folder (moved whole), half in Locales, which both
    # builds have and which is merged file by file: the long part.
    for i in range(files // 2):
        old[f"{OLD_VERSION}/res/{i // 100:03}/{i:05}.pak"] = b"old %d" % i
        new[f"{NEW_VERSION}/res/{i // 100:03}/{i:05}.pak"] = (b"new %d " % i) * 20
        old[f"Locales/l{i:05}.pak"] = b"old locale %d" % i
        new[f"Locales/l{i:05}.pak"] = b"new locale %d" % i
    write_tree(work / "new", new)
    return {"old": old, "new": new,
            "portable": make_package(SOURCE, wine.build_dir, work / "new", work / PACKAGE)}


def reset(install: Installation, builds: dict) -> None:
    for entry in list(install.app.iterdir()):
        if entry.name != "updater":
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
    for entry in list(install.updater_dir.iterdir()):
        if entry.name != "vorn_updater.exe":
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
    write_tree(install.app, builds["old"])
    shutil.rmtree(temp_dir(install.wine) / "QX_63DA7_PORTABLE.tmp", ignore_errors=True)


def pid_of(name: str, prefix: Path):
    """The Wine process of this soak's prefix whose command line names
    `name` (not winerun.exe): only processes whose environment names the
    prefix count, so that nothing of another run on the machine is ever
    taken for the updater, let alone killed."""
    mark = f"WINEPREFIX={prefix}".encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes()
            if name.encode() not in cmdline or b"winerun" in cmdline:
                continue
            if mark in (entry / "environ").read_bytes().split(b"\0"):
                return int(entry.name)
        except OSError:
            continue
    return None


def one_run(install: Installation, args, kill_at=None) -> tuple:
    """Runs the updater. Returns (exit code, or "killed" when `kill_at`
    seconds after its start came first and its Wine process was killed
    then; the seconds from its start to the stub's end, None if not seen;
    the seconds from its start to its end). The updater's pid is found once,
    early, so that the kill itself costs no search."""
    prefix = install.wine.prefix
    start = time.monotonic()
    process = install.start(*install.args(*args), display=False)
    pid, stub_seen, stub_ended = None, False, None
    while process.poll() is None:
        now = time.monotonic() - start
        if kill_at is not None and now >= kill_at:
            target = pid or pid_of(str(install.exe), prefix)
            killed = False
            if target:
                try:
                    os.kill(target, signal.SIGKILL)
                    killed = True
                except ProcessLookupError:
                    pass  # it had ended already
            code = process.wait()
            return ("killed" if killed else code), stub_ended, now
        if pid is not None and not os.path.exists(f"/proc/{pid}"):
            pid = None
        if pid is None:
            pid = pid_of(str(install.exe), prefix)
        elif stub_ended is None and (kill_at is None or kill_at - now > 0.02):
            running = pid_of(PACKAGE, prefix) is not None
            stub_seen = stub_seen or running
            if stub_seen and not running:
                stub_ended = now
        time.sleep(0.0002)
    return process.returncode, stub_ended, time.monotonic() - start


def after_kill(install: Installation, builds: dict) -> str:
    """The state a kill left: "new"; "old" untouched; "old, mid-placement"
    when traces of the new build are there beside the old one (the kill fell
    inside the placement); raises AssertionError when no build would start."""
    state = build_state(install, builds)
    if state == "old" and any((install.app / name).exists()
                              for name in ("old_chrome.exe", NEW_VERSION, "new_chrome.exe")):
        return "old, mid-placement"
    return state


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=str(SOURCE / "build" / "win64-test"))
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--running", action="store_true",
                        help="a browser runs: the update is staged beside it")
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    wine = Wine(Path(options.build).resolve())
    wine.prepare()
    work = Path(tempfile.mkdtemp(prefix="vorn-soak-"))
    try:
        builds = make_builds(wine, work, options.files)
        with site_ports_held():
            install = Installation(wine, work / "install", wine.build_dir / "fake_installer.exe")
            return soak(install, builds, options, rng, seed, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        # The prefix's wineserver and Xvfb belong to this run's network
        # namespace: a later run elsewhere could not use them.
        subprocess.run([str(SOURCE / "cmake" / "wine-teardown.sh")], env=wine.env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def next_run_whole(install, builds, code, running: bool) -> bool:
    """The normal run after a kill: it succeeded and the new build is whole,
    in place or (a browser running) staged beside the old one."""
    if code != R.OK:
        return False
    try:
        state = build_state(install, builds)
    except AssertionError:
        return False
    return (install.app / "new_chrome.exe").exists() if running else state == "new"


class Service:
    """The test service with the package, started anew every ten minutes:
    it ends by itself after fifteen."""

    def __init__(self, wine, work: Path, builds: dict):
        self.wine, self.work, self.builds = wine, work, builds
        self.service, self.started, self.count = None, 0.0, 0

    def fresh(self) -> None:
        if self.service is not None and time.monotonic() - self.started < 600:
            return
        self.stop()
        self.count += 1
        self.service = UpdateService(SOURCE, self.wine.build_dir,
                                     self.work / f"service-{self.count}").start()
        self.service.add_file(PACKAGE, self.builds["portable"])
        self.service.answer(browser=offer(NEW_VERSION, "{origin}/files/" + PACKAGE))
        self.started = time.monotonic()

    def stop(self) -> None:
        if self.service is not None:
            self.service.stop()
            self.service = None


def soak(install, builds, options, rng, seed, work) -> int:
    service = Service(install.wine, work, builds)
    try:
        service.fresh()
        return soak_rounds(install, builds, options, rng, seed, work, service)
    finally:
        service.stop()


def soak_rounds(install, builds, options, rng, seed, work, service) -> int:
    args = ("--portable", f"--version={OLD_VERSION}")
    success = R.OK
    browser = FakeBrowser(install.wine, install, work / "browser", events=["running"]) \
        if options.running else None
    try:
        reset(install, builds)
        ends = []
        for _ in range(3):
            reset(install, builds)
            code, stub_end, end = one_run(install, args)
            if code != success or stub_end is None:
                print(f"calibration run: exit {code}, the package's stub seen: "
                      f"{stub_end is not None}")
                return 1
            ends.append((stub_end, end))
        stub_end = min(e[0] for e in ends)
        end = max(e[1] for e in ends)
        span = end - stub_end
        print(f"seed {seed}; {options.files} files per build; 3 calibration runs: the stub "
              f"ended at {', '.join(f'{e[0]:.2f}' for e in ends)} s, the run at "
              f"{', '.join(f'{e[1]:.2f}' for e in ends)} s; kills from {stub_end:.2f} s to "
              f"{end:.2f} s, half in its first tenth; {options.rounds} rounds")
        counts = {"killed": 0, "ended": 0, "unstartable": 0, "next not whole": 0,
                  "old": 0, "old, mid-placement": 0, "new": 0}
        for round_number in range(options.rounds):
            if round_number % 20 == 0:
                print(f"{time.strftime('%H:%M:%S')} round {round_number}: {counts}", flush=True)
            service.fresh()
            reset(install, builds)
            kill_at = stub_end + (rng.uniform(0, span / 10) if round_number % 2 == 0 else
                                  rng.uniform(0, span))
            code, _, _ = one_run(install, args, kill_at)
            counts["killed" if code == "killed" else "ended"] += 1
            try:
                counts[after_kill(install, builds)] += 1
            except AssertionError as error:
                counts["unstartable"] += 1
                print(f"round {round_number}: killed at +{kill_at * 1000:.0f} ms: {error}")
            code, _, _ = one_run(install, args)
            if code not in (R.OK, R.CHECK_FAILED):
                log = install.updater_dir / "debug.log"
                print(f"round {round_number}: killed at {kill_at:.3f} s; the next run ended "
                      f"{code}; its log: "
                      f"{log.read_text(errors='replace')[-300:] if log.exists() else '-'}",
                      flush=True)
            if code == R.CHECK_FAILED:
                # No answer from the service: not a placement's fault, and
                # every later round would only repeat it.
                print(f"round {round_number}: the next run got no answer to its check (3); "
                      "stopping", flush=True)
                break
            if not next_run_whole(install, builds, code, options.running):
                counts["next not whole"] += 1
                print(f"round {round_number}: the next run ended {code} without the new build "
                      "whole")
        print(f"rounds {counts['killed'] + counts['ended']}: killed {counts['killed']}, ended "
              f"before the kill {counts['ended']}; after the "
              f"kill: old build untouched {counts['old']}, old build with the placement begun "
              f"{counts['old, mid-placement']}, new build {counts['new']}, would not start "
              f"{counts['unstartable']}; next run not whole {counts['next not whole']}")
        return 1 if counts["unstartable"] or counts["next not whole"] else 0
    finally:
        if browser:
            browser.release()


if __name__ == "__main__":
    sys.exit(main())
