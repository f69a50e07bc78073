"""The updater from its start to its exit code, on the real executable under
Wine: the silent run, the single-instance guard, the legacy clean-up, the
visible mode's window and how closing it ends the process."""

import shutil
import socket
import subprocess
import time

import pytest

from conftest import VisibleRun
from job_results import R

# Each run of the updater probes an update site: see update_site_ports.
pytestmark = pytest.mark.usefixtures("update_site_ports")

TITLE = {"en": "Check for update", "zh-CN": "检查更新", "de": "Auf Aktualisierungen prüfen"}
ALREADY_RUNNING = {"en": "Updater already running.", "zh-CN": "更新程序正在运行。",
                   "de": "Aktualisierung läuft bereits."}
LEGACY = ["vornbrowser.exe", "old_vornbrowser.exe", "new_vornbrowser.exe"]


@pytest.fixture
def singleton_holder(wine, tmp_path):
    """Another updater, as far as the guard can tell: a process that owns
    the singleton mutex until the test ends."""
    release = tmp_path / "release"
    holder = wine.start("hold_mutex.exe", wine.windows_path(release), "60000")
    line = holder.stdout.readline()
    assert line.strip() == b"held", holder.stderr.read()
    yield holder
    release.write_text("")
    assert holder.wait(timeout=30) == 0


def test_silent_run_without_job_switches_probes_and_is_up_to_date(wine, site_listeners):
    primary = site_listeners("127.0.0.1")
    mirror = site_listeners("127.0.0.2")
    result = wine.run("vorn_updater.exe", "--lang=de")
    assert result.returncode == R.UP_TO_DATE, result.stderr
    assert primary.count() == 1
    assert mirror.count(settle=0) == 0


def test_silent_run_with_only_pepper_version_exits_with_the_flash_result(wine, site_listeners):
    primary = site_listeners("127.0.0.1")
    # The listener is no HTTPS service: the plug-in's check, sent to the
    # probed site, gets no answer (FLASH_CHECK_FAILED), and that is the exit
    # code.
    result = wine.run("vorn_updater.exe", "--pepper-version=32.0.0.465")
    assert result.returncode == R.FLASH_CHECK_FAILED, result.stderr
    # The probe, then the check's attempts.
    assert primary.count() >= 2


def test_second_silent_instance_ends_already_running_at_once(display, wine, singleton_holder,
                                                 site_listeners):
    primary = site_listeners("127.0.0.1")
    started = time.monotonic()
    # With a display: a message box would keep it from exiting.
    result = wine.run("vorn_updater.exe", "--version=1.2.3.4", display=True, timeout=30)
    assert result.returncode == R.EXIT_ALREADY_RUNNING, result.stderr
    # Nothing after the guard happened: no probe of the update site.
    assert primary.count() == 0
    assert time.monotonic() - started < 20


@pytest.mark.parametrize("lang", ["en", "zh-CN"])
def test_second_visible_instance_shows_the_localized_box_then_ends_already_running(
        display, wine, singleton_holder, lang):
    args = ["--qx-check-update"] + ([f"--lang={lang}"] if lang != "en" else [])
    updater = wine.start("vorn_updater.exe", *args, display=True)
    try:
        box = wine.driver("messagebox", TITLE[lang], "60000", timeout=90)
        assert box == {"caption": TITLE[lang], "text": ALREADY_RUNNING[lang]}
        assert updater.poll() is None, "the box must hold the updater until it is answered"
        wine.driver("command", TITLE[lang], "1")  # OK
        assert wine.wait_exit(updater, 30) == R.EXIT_ALREADY_RUNNING
    finally:
        # A box left open would answer the next test's window waits.
        wine.end(updater)


@pytest.fixture
def installed_updater(wine, tmp_path):
    """A copy of the updater in <tmp>/app/updater/, with the legacy files in
    <tmp>/app/ and decoys that must survive."""
    app = tmp_path / "app"
    (app / "updater").mkdir(parents=True)
    shutil.copy2(wine.build_dir / "vorn_updater.exe", app / "updater" / "vorn_updater.exe")
    for name in LEGACY:
        (app / name).write_bytes(b"old")
        (app / "updater" / name).write_bytes(b"not above the updater")
    (app / "chrome.exe").write_bytes(b"browser")
    return app


@pytest.mark.parametrize("version, removed", [
    ("1.3.7.17", False),
    ("1.3.7.18", True),
    ("2.0", True),
    ("abc", False),
    (None, False),
])
def test_legacy_clean_up_only_above_1_3_7_17(wine, installed_updater, version, removed):
    args = [f"--version={version}"] if version is not None else []
    result = wine.run(str(installed_updater / "updater" / "vorn_updater.exe"), *args)
    # With "version" the browser job runs after the clean-up, and its check
    # finds no service on either site (CHECK_FAILED); without it no job runs
    # (UP_TO_DATE).
    assert result.returncode == (R.UP_TO_DATE if version is None else R.CHECK_FAILED), \
        result.stderr
    left = sorted(p.name for p in installed_updater.iterdir() if p.is_file())
    expected = ["chrome.exe"] + ([] if removed else sorted(LEGACY))
    assert left == sorted(expected), f"version {version}"
    # Only the folder above the updater's own is cleaned.
    assert sorted(p.name for p in (installed_updater / "updater").iterdir()) == sorted(
        LEGACY + ["vorn_updater.exe"])


def desktop_and_window(wine, caption: str) -> tuple:
    result = wine.run("startup_window_rect.exe", caption, display=True)
    assert result.returncode == 0, result.stderr
    desktop, window = (tuple(int(v) for v in line.split())
                       for line in result.stdout.decode().splitlines())
    return desktop, window


def test_visible_mode_shows_its_first_lines_centred_and_stays_open(display, wine,
                                                                  site_listeners):
    primary = site_listeners("127.0.0.1")
    with VisibleRun(wine, TITLE["en"], "vorn_updater.exe", "--qx-check-update",
                    "--version=1.2.3.4") as run:
        # The listener is no HTTPS service: the browser's check gets no
        # answer, and the run is done after three lines.
        dump = run.wait_lines(3)
        assert dump["visible"]
        assert dump["lines"] == ["Current browser version is 1.2.3.4", "Connecting server...",
                                 f"Browser update failed, error code is {R.CHECK_FAILED}."]
        abort = dump["buttons"]["3"]
        assert abort["visible"] and abort["enabled"]
        # All done, and the window stays open for the user.
        time.sleep(0.5)
        assert run.running()
        # The probe, then the check's attempts.
        assert primary.count(settle=0) >= 2

        # Wine's desktop window is 1024 x 768 here although the Xvfb screen
        # is 1280 x 1024: the placement follows what Windows reports.
        (d_left, d_top, d_right, d_bottom), (left, top, right, bottom) = \
            desktop_and_window(wine, TITLE["en"])
        width, height = right - left, bottom - top
        assert (left, top) == (d_left + (d_right - d_left - width) // 2,
                               d_top + (d_bottom - d_top - height) // 2)
        display = ":" + (wine.build_dir / "xvfb.display").read_text().strip()
        shots = wine.build_dir / "e2e-shots"
        shots.mkdir(exist_ok=True)
        subprocess.run(["/usr/bin/import", "-display", display, "-window", "root",
                        str(shots / "startup_visible.png")], timeout=30, check=False)
    assert run.exit_code == R.CHECK_FAILED


@pytest.mark.parametrize("how", ["abort", "close-box"])
def test_closing_after_all_done_exits_with_the_last_result(display, wine, how):
    # No site answers: the browser's check fails (CHECK_FAILED), the last
    # result.
    with VisibleRun(wine, TITLE["en"], "vorn_updater.exe", "--qx-check-update") as run:
        dump = run.wait_lines(3)
        assert dump["lines"] == ["Current browser version is ", "Connecting server...",
                                 f"Browser update failed, error code is {R.CHECK_FAILED}."]
        if how == "abort":
            run.click(3)
        else:
            run.close()
        assert run.wait_exit() == R.CHECK_FAILED


@pytest.mark.parametrize("how", ["abort", "close-box"])
def test_closing_while_the_worker_runs_ends_window_closed(display, wine, how):
    # The test copy whose browser job stays busy for a minute; a stop that
    # did not reach the worker would end the run with UP_TO_DATE after that
    # minute.
    with VisibleRun(wine, TITLE["en"], "vorn_updater_slow_jobs.exe", "--qx-check-update",
                    "--version=2.0") as run:
        dump = run.wait_lines(2)
        assert dump["lines"] == ["Current browser version is 2.0", "Connecting server..."]
        started = time.monotonic()
        if how == "abort":
            run.click(3)
        else:
            run.close()
        assert run.wait_exit(40) == R.EXIT_WINDOW_CLOSED
        assert time.monotonic() - started < 40


CANCEL_EVENT = "Global\\vornbrowser_updater_continue_or_cancel_1"


def test_cancel_event_set_by_another_process_is_the_jobs_cancel(display, wine):
    # Only the window's destruction stops the worker. cancelEvent set by
    # someone else while the window stays is a plain cancel: the test
    # copy's browser job returns its CANCELLED, the window shows
    # it, and closing the window afterwards ends the run with that result.
    with VisibleRun(wine, TITLE["en"], "vorn_updater_slow_jobs.exe", "--qx-check-update",
                    "--version=2.0") as run:
        assert len(run.wait_lines(2)["lines"]) == 2
        result = wine.run("set_event.exe", CANCEL_EVENT)
        assert result.returncode == 0, result.stderr
        dump = run.wait_lines(3)
        assert dump["lines"][2] == f"Browser update failed, error code is {R.CANCELLED}."
        assert dump["buttons"]["3"]["label"] == "Confirm"
        time.sleep(0.5)
        assert run.running(), "the window stays open after the result"
    assert run.exit_code == R.CANCELLED


class SilentSite:
    """A listener on 127.0.0.1:443 whose accept queue is full: the kernel
    drops further SYNs without an answer, so a new connection to it hangs
    in its connect while the client retries its SYN. Measured with the
    site choice on its own (startup_select_site.exe): Wine's
    InternetCheckConnectionW with FLAG_ICC_FORCE_CONNECTION blocked 137 s
    on such a listener before it failed; a listener that accepts and never
    answers does not block it (the check passed, 2.5 s for the whole
    process), since the check sends nothing."""

    def __init__(self):
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._socket.bind(("127.0.0.1", 443))
        self._socket.listen(0)
        self._fillers = []
        for _ in range(4):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", 443))
            self._fillers.append(filler)

    def close(self):
        """Refuses connections from now on; may be called again."""
        for filler in self._fillers:
            filler.close()
        self._fillers = []
        self._socket.close()


@pytest.fixture
def silent_site(update_site_ports):
    site = SilentSite()
    yield site
    site.close()


def test_closing_during_a_silent_probe_ends_the_run_within_the_grace(display, wine, silent_site,
                                                                    capsys):
    # The shipped program's only network call, the site probe, hangs on a
    # connection that is never answered; the stop cannot end it. The main
    # thread finishes the shutdown itself about a second after the stop.
    with VisibleRun(wine, TITLE["en"], "vorn_updater.exe", "--qx-check-update",
                    "--version=2.0") as run:
        dump = run.wait_lines(2)
        assert dump["lines"] == ["Current browser version is 2.0", "Connecting server..."]
        time.sleep(1)  # the probe is under way, and hangs
        assert run.running()
        assert len(run.dump()["lines"]) == 2, "the probe did not hang"
        started = time.monotonic()
        run.close()
        # Bound generous for a loaded CI machine; a probe that ended by
        # itself would take about two minutes.
        assert run.wait_exit(60) == R.EXIT_WINDOW_CLOSED
    with capsys.disabled():
        print(f"\n[ figure ] window closed during the silent probe: stop to exit "
              f"{time.monotonic() - started:.2f} s (driver start included)")
    # The next updater finds the singleton released, not abandoned and not
    # held: it runs (its probe is refused now) instead of answering 99.
    silent_site.close()
    result = wine.run("vorn_updater.exe", "--lang=de", timeout=120)
    assert result.returncode == R.UP_TO_DATE, result.stderr


def test_visible_mode_without_its_window_ends_at_once_up_to_date(
display, wine, site_listeners):
    # A copy of the updater without its resources: template 108 is missing
    # and CreateDialogParamW fails. No job could ask the user, so nothing
    # runs (no probe either) and the run ends with "no job ran".
    primary = site_listeners("127.0.0.1")
    result = wine.run("vorn_updater_no_dialog.exe", "--qx-check-update", "--version=2.0",
                      display=True, timeout=60)
    assert result.returncode == R.UP_TO_DATE, result.stderr
    assert primary.count() == 0
