"""The update jobs through the real window: the shipped executable in the
visible mode, read and clicked by dialog_driver.exe from another process,
against the local update service, with a fake browser whose restart event
the window sets."""

import shutil
import time

import pytest

from conftest import SOURCE_DIR
from job_results import R
from update_rig import (FakeBrowser, flash_offer, make_package, offer, sign, temp_dir,
                        temp_windows_path)

pytestmark = pytest.mark.usefixtures("update_site_ports")

INSTALL_NOW = "Browser installer downloaded, install now?"


@pytest.fixture(scope="session")
def signed_installer(wine, tmp_path_factory):
    out = tmp_path_factory.mktemp("visible-packages")
    return sign(wine.build_dir / "fake_installer.exe", out / "good.exe",
                wine.build_dir / "testca")


def buttons(dump: dict) -> dict:
    return {int(k): (v["label"], v["visible"], v["enabled"]) for k, v in dump["buttons"].items()}


def test_install_then_restart_offer(display, service, install, signed_installer, tmp_path):
    wine = display
    name = "vorn_setup_visible_install.exe"
    service.add_file(name, signed_installer)
    service.answer(browser=offer("3.0.1", "{origin}/files/" + name))
    browser = FakeBrowser(wine, install, tmp_path / "browser", events=["need_restart"],
                          extra=["--wait-restart=60000"])
    try:
        with install.visible(*install.args("--qx-check-update", "--version=3.0")) as run:
            dump = run.wait_lines(5)
            assert dump["lines"] == [
                "Current browser version is 3.0", "Connecting server...",
                "Found new browser version(3.0.1), starting download...", "100% downloaded.",
                INSTALL_NOW]
            assert buttons(dump)[1] == ("Install", True, True)
            # Nothing runs before the user says so.
            time.sleep(0.5)
            assert install.installer_record() == {}
            run.click(1)
            dump = run.wait_lines(7)
            assert dump["lines"][5:] == ["Installing...",
                                         "New browser version installed, restart now?"]
            assert buttons(dump)[1] == ("Confirm", True, True)
            record = install.installer_record()
            assert record["command-line"] == \
                f'"{temp_windows_path(wine, name)}" --qx-auto-update'
            assert record["upgrade-mutex"] == "1"
            # Confirm restarts the browser and closes the window.
            run.click(1)
            assert run.wait_exit() == R.OK
    finally:
        code = browser.release()
    assert code == 0, "the restart event was not set"
    (temp_dir(wine) / name).unlink()


def test_held_package_cannot_be_swapped_while_the_user_decides(
        display, service, install, signed_installer, tmp_path):
    # The verified bytes are the bytes that run: between the trust check and
    # the start, which may be a day apart, no other process can change the
    # package.
    wine = display
    name = "vorn_setup_visible_held.exe"
    service.add_file(name, signed_installer)
    service.answer(browser=offer("3.0.1", "{origin}/files/" + name))
    impostor = temp_dir(wine) / "vorn_impostor.exe"
    impostor.write_bytes((wine.build_dir / "fake_installer.exe").read_bytes())
    with install.visible(*install.args("--qx-check-update", "--version=3.0")) as run:
        assert run.wait_lines(5)["lines"][4] == INSTALL_NOW
        tried = wine.run("replace_file.exe", temp_windows_path(wine, name),
                         temp_windows_path(wine, impostor.name))
        assert tried.returncode == 0, tried.stderr
        # Sharing violations for writing and deleting; moving a file over it
        # is refused with access denied (measured under Wine 8 as on Windows).
        assert tried.stdout.decode().split() == ["write=32", "delete=32", "replace=5"]
        run.click(1)
        run.wait_lines(7)
        # What ran is the signed file: the fake installer saw its own size.
        assert install.installer_record()["own-bytes"] == str(signed_installer.stat().st_size)
    assert run.exit_code == R.OK
    assert impostor.exists()
    impostor.unlink()
    (temp_dir(wine) / name).unlink()


def test_closing_the_window_at_the_confirmation_ends_window_closed(
        display, service, install, signed_installer):
    wine = display
    name = "vorn_setup_visible_close.exe"
    service.add_file(name, signed_installer)
    service.answer(browser=offer("3.0.1", "{origin}/files/" + name))
    with install.visible(*install.args("--qx-check-update", "--version=3.0")) as run:
        assert run.wait_lines(5)["lines"][4] == INSTALL_NOW
        run.close()
        assert run.wait_exit() == R.EXIT_WINDOW_CLOSED
    assert install.installer_record() == {}
    # The checked package stays for a later run; nothing was installed.
    assert (temp_dir(wine) / name).exists()
    (temp_dir(wine) / name).unlink()


def test_closing_the_window_during_a_dripping_download_ends_promptly(
        display, service, install):
    wine = display
    # 100 bytes every 0.1 s of 10 MB: about 28 hours to the end.
    service.answer(browser=offer(
        "3.0.1", "{origin}/drip?size=10000000&interval=0.1&step=100"))
    with install.visible(*install.args("--qx-check-update", "--version=3.0")) as run:
        dump = run.wait_lines(3)
        assert dump["lines"][2] == "Found new browser version(3.0.1), starting download..."
        time.sleep(1.0)  # well into the body
        started = time.monotonic()
        run.close()
        assert run.wait_exit() == R.EXIT_WINDOW_CLOSED
        seconds = time.monotonic() - started
    print(f"\nclosing during a dripping download: the process ended {seconds:.2f} s later")
    assert seconds < 20
    # The updater let go of the singleton: a new one runs the check.
    result = install.run(*install.args("--version=3.0.1"), timeout=60)
    assert result.returncode == R.UP_TO_DATE, result.stderr
    assert (temp_dir(wine) / "drip").exists() is False


def test_browser_up_to_date_then_an_untrusted_plugin(display, service, install):
    wine = display
    # The browser is up to date, so the plug-in's check follows; its package
    # is not a signed one, and the plug-in job ends with FLASH_UNTRUSTED
    # without asking.
    name = "vorn_pepper_visible_untrusted.exe"
    service.add_file(name, b"MZ not really")
    service.answer(browser=offer("3.0", None), flash=flash_offer("33.0", "{origin}/files/" + name))
    failed = f"Flash player update failed, error code is {R.FLASH_UNTRUSTED}."
    with install.visible(*install.args("--qx-check-update", "--version=3.0",
                                       "--pepper-version=32.0")) as run:
        dump = run.wait_last(failed)
        assert dump["lines"] == [
            "Current browser version is 3.0", "Connecting server...",
            "Your browser is already the latest version.", "Current flash version is 32.0",
            "Checking flash player...", "Found new flash player(33.0), starting download...",
            "100% downloaded.", failed]
    assert run.exit_code == R.FLASH_UNTRUSTED
    paths = [r["path"] for r in service.requests()]
    # The browser's query carries every switch; the plug-in's only its own.
    assert paths == ["/update.php?switches&pepper-version=32.0&qx-check-update&version=3.0",
                     "/update_pepper.php?switches&pepper-version=32.0&qx-check-update",
                     "/files/" + name]
    assert not (temp_dir(wine) / name).exists()


def test_plugin_installed_through_the_window(display, service, install, tmp_path):
    wine = display
    plugin = tmp_path / "plugin"
    plugin.mkdir()
    shutil.copyfile(wine.build_dir / "support_fixture_dll.dll", plugin / "pepflashplayer.dll")
    (plugin / "manifest.json").write_text("new")
    name = "vorn_pepper_visible_install.exe"
    service.add_file(name, make_package(SOURCE_DIR, wine.build_dir, plugin, tmp_path / name))
    install.flash_dir.mkdir()
    shutil.copyfile(wine.build_dir / "support_fixture_dll.dll",
                    install.flash_dir / "pepflashplayer.dll")
    service.answer(browser=offer("3.0", None), flash=flash_offer("33.0", "{origin}/files/" + name))
    with install.visible(*install.args("--qx-check-update", "--version=3.0",
                                       "--pepper-version=32.0")) as run:
        dump = run.wait_last("New flash player downloaded, install now?")
        assert dump["lines"][3:] == [
            "Current flash version is 32.0", "Checking flash player...",
            "Found new flash player(33.0), starting download...", "100% downloaded.",
            "New flash player downloaded, install now?"]
        assert buttons(dump)[1] == ("Install", True, True)
        assert not (install.updater_dir / "PepperFlash_new").exists()
        run.click(1)
        dump = run.wait_lines(10)
        assert dump["lines"][8:] == ["Installing...", "New flash player installed."]
    assert run.exit_code == R.OK
    assert (install.flash_dir / "manifest.json").read_text() == "new"
    assert (install.updater_dir / "PepperFlash_old" / "pepflashplayer.dll").exists()
    (temp_dir(wine) / name).unlink()


CANCEL_EVENT = "Global\\vornbrowser_updater_continue_or_cancel_1"


@pytest.mark.parametrize("job", ["browser", "flash"])
def test_a_cancel_from_outside_the_window_is_the_jobs_cancel(display, service, install,
                                                             signed_installer, job):
    # Another program sets cancelEvent while the window stays: the waiting
    # job ends with its own "cancelled" (CANCELLED, FLASH_CANCELLED for the
    # plug-in), shown in the window, and nothing is installed.
    wine = display
    name = f"vorn_cancel_{job}.exe"
    service.add_file(name, signed_installer)
    if job == "browser":
        service.answer(browser=offer("3.0.1", "{origin}/files/" + name))
        asking, code = INSTALL_NOW, R.CANCELLED
        failed = f"Browser update failed, error code is {R.CANCELLED}."
    else:
        service.answer(browser=offer("3.0", None),
                       flash=flash_offer("33.0", "{origin}/files/" + name))
        asking, code = "New flash player downloaded, install now?", R.FLASH_CANCELLED
        failed = f"Flash player update failed, error code is {R.FLASH_CANCELLED}."
    with install.visible(*install.args("--qx-check-update", "--version=3.0",
                                       "--pepper-version=32.0")) as run:
        run.wait_last(asking)
        assert wine.run("set_event.exe", CANCEL_EVENT).returncode == 0
        run.wait_last(failed)
        assert install.installer_record() == {}
    assert run.exit_code == code
    (temp_dir(wine) / name).unlink()
