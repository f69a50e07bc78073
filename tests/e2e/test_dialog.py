"""The progress dialog seen from another process, as a user meets it: the
real template and dialog procedure in tests/fixtures/dialog_host.exe with a
scripted worker, read and clicked through dialog_driver.exe, and a stand-in
browser (fake_browser.exe) whose restart event the dialog sets."""

import time

import pytest

from conftest import VisibleRun, wait_ready
from job_results import R

# Its own installation: the in-process window test uses C:\Apps\Browser, and
# a browser's events are shared by every process of the prefix.
BROWSER = r"C:\Apps\DialogE2E\chrome.exe"
TITLE = {0: "Check for update", 1: "检查更新", 9: "Έλεγχος για ενημερώσεις"}


def host_args(wine, tmp_path, script: str, language: int = 0, *extra: str) -> list:
    path = tmp_path / "script.txt"
    path.write_text(script, encoding="utf-8")
    return ["dialog_host.exe", f"--language={language}", f"--real-exe-path={BROWSER}",
            f"--script={wine.windows_path(path)}", *extra]


def visible_host(wine, tmp_path, script: str, language: int = 0) -> VisibleRun:
    """The dialog host showing its window, as a VisibleRun."""
    return VisibleRun(wine, TITLE[language], *host_args(wine, tmp_path, script, language))


def buttons(dump: dict) -> dict:
    return {int(k): (v["label"], v["visible"], v["enabled"]) for k, v in dump["buttons"].items()}


@pytest.fixture
def fake_browser(wine, tmp_path):
    ready = tmp_path / "browser-ready"
    browser = wine.start("fake_browser.exe", f"--exe-path={BROWSER}", "--wait-restart=60000",
                         f"--ready-file={wine.windows_path(ready)}")
    wait_ready(browser, ready, "the fake browser")
    yield browser
    wine.end(browser)


BROWSER_UPDATE = f"""\
notify 0 1.2.3.4
notify 1
notify 2 2.0.0.1
notify 3 0
notify 3 45
notify 3 100
notify 4 C:\\Temp\\vorn_setup.exe
wait-continue 30000
notify 5
notify 6 {R.OK}
notify 14
return {R.OK}
"""


def test_browser_update_confirmed_and_restarted(display, tmp_path, fake_browser):
    wine = display
    with visible_host(wine, tmp_path, BROWSER_UPDATE) as run:
        dump = run.wait_lines(5)
        assert dump["visible"]
        assert dump["lines"] == [
            "Current browser version is 1.2.3.4", "Connecting server...",
            "Found new browser version(2.0.0.1), starting download...", "100% downloaded.",
            "Browser installer downloaded, install now?"]
        assert buttons(dump) == {1: ("Install", True, True), 3: ("Cancel", True, True),
                                 110: ("Open folder", True, True)}

        run.click(1)
        dump = run.wait_lines(7)
        assert dump["lines"][5:] == ["Installing...",
                                     "New browser version installed, restart now?"]
        assert buttons(dump) == {1: ("Confirm", True, True), 3: ("Cancel", True, True),
                                 110: ("Open folder", True, False)}
        # All done, and the window stays open for the user.
        time.sleep(0.3)
        assert run.running()
        assert fake_browser.poll() is None

        run.click(1)
        assert wine.wait_exit(fake_browser) == 0, "the restart event was not set"
        assert run.wait_exit() == R.OK
    assert wine.driver("wait-gone", TITLE[0], "5000").returncode == 0


def test_closing_while_the_worker_runs_ends_window_closed(display, tmp_path):
    wine = display
    with visible_host(wine, tmp_path,
                      f"notify 0 1.0\nnotify 1\nsleep 60000\nreturn {R.OK}\n") as run:
        run.wait_lines(2)
        # The close box: WM_CLOSE becomes the dialog's cancel command.
        run.close()
        assert run.wait_exit() == R.EXIT_WINDOW_CLOSED


def test_up_to_date_leaves_one_button_and_refuses_hidden_clicks(display, tmp_path):
    wine = display
    script = f"notify 1\nnotify 6 {R.UP_TO_DATE}\nnotify 14\nreturn {R.UP_TO_DATE}\n"
    with visible_host(wine, tmp_path, script) as run:
        dump = run.wait_lines(2)
        assert dump["lines"] == ["Connecting server...",
                                 "Your browser is already the latest version."]
        assert buttons(dump) == {1: ("Confirm", False, False), 3: ("Confirm", True, True),
                                 110: ("Open folder", False, True)}
        # No restart event here (no browser): no restart offer.
        assert wine.driver("click", TITLE[0], "1").returncode == 3
        run.click(3)
        assert run.wait_exit() == R.UP_TO_DATE


@pytest.mark.parametrize("language", [1, 9])
def test_localized_window_is_found_and_read_by_its_caption(display, tmp_path, language):
    wine = display
    with visible_host(wine, tmp_path, "notify 3 7\nsleep 60000\n", language) as run:
        dump = run.wait_lines(1)
        assert dump["caption"] == TITLE[language]
        expected = {1: ("已下载 7%", "取消"), 9: ("7% ελήφθη.", "Ματαίωση")}[language]
        assert dump["lines"] == [expected[0]]
        assert dump["buttons"]["3"]["label"] == expected[1]
        run.click(3)
        assert run.wait_exit() == R.EXIT_WINDOW_CLOSED


def test_all_done_closes_the_window_outside_the_visible_mode(display, tmp_path):
    wine = display
    host = wine.start(*host_args(wine, tmp_path, f"notify 1\nnotify 14\nreturn {R.UP_TO_DATE}\n",
                                 0, "--hidden"), display=True)
    assert wine.wait_exit(host) == R.UP_TO_DATE
