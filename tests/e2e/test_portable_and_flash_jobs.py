"""The portable browser update and the Flash plug-in update on the shipped
executable under Wine: real self-extracting packages made and signed by
tools/make_package.py, unpacked by their own stub, moved into place; a fake
browser that runs, holds files open or keeps the plug-in loaded; failures
injected during the moves; every result of the plug-in job."""

import json
import os
import re
import shutil
import subprocess

import pytest

from conftest import SOURCE_DIR, WINE_RUN, wait_ready
from job_results import R
from update_rig import (LOG_LINE, FakeBrowser, Installation, flash_offer,
                        make_package, offer, sign, temp_dir, temp_windows_path, tree)

pytestmark = pytest.mark.usefixtures("update_site_ports")

EXTRACT_DIR = "QX_63DA7_PORTABLE.tmp"


@pytest.fixture(scope="session")
def built(wine, tmp_path_factory) -> dict:
    """The packages, made once per session."""
    out = tmp_path_factory.mktemp("portable-packages")
    made = {}
    # The new build: a startable chrome.exe that differs from the installed
    # one, a file, a version folder and a folder that merges.
    portable = out / "portable"
    (portable / "3.0.0.0").mkdir(parents=True)
    (portable / "Locales").mkdir()
    sign(wine.build_dir / "fake_installer.exe", portable / "chrome.exe", wine.build_dir / "testca")
    (portable / "chrome_elf.dll").write_bytes(b"new elf")
    (portable / "3.0.0.0" / "resources.pak").write_bytes(b"new resources")
    (portable / "Locales" / "en-US.pak").write_bytes(b"new locale")
    made["portable_tree"] = portable
    made["portable"] = make_package(SOURCE_DIR, wine.build_dir, portable, out / "portable.exe")
    no_chrome = out / "no_chrome"
    no_chrome.mkdir()
    (no_chrome / "chrome_elf.dll").write_bytes(b"new elf")
    made["no_chrome"] = make_package(SOURCE_DIR, wine.build_dir, no_chrome, out / "no_chrome.exe")
    plugin = out / "plugin"
    plugin.mkdir()
    shutil.copyfile(wine.build_dir / "support_fixture_dll.dll", plugin / "pepflashplayer.dll")
    (plugin / "manifest.json").write_text('{"version": "33.0"}')
    made["plugin_tree"] = plugin
    made["plugin"] = make_package(SOURCE_DIR, wine.build_dir, plugin, out / "plugin.exe")
    made["plugin_unpinned"] = make_package(SOURCE_DIR, wine.build_dir, plugin,
                                           out / "plugin_other.exe", "codesign_other")
    made["signed_dll"] = sign(wine.build_dir / "support_fixture_dll.dll", out / "signed.dll",
                              wine.build_dir / "testca")
    # A package that writes part of its tree and then fails with 6.
    made["unpack_then_fail"] = sign(wine.build_dir / "unpack_then_fail.exe",
                                    out / "unpack_then_fail.exe", wine.build_dir / "testca")
    # A package that unpacks nothing but records how it ran.
    made["recording"] = sign(wine.build_dir / "fake_installer.exe", out / "recording.exe",
                             wine.build_dir / "testca")
    return made


@pytest.fixture
def install(wine, install) -> Installation:
    """A portable installation at version 2.0.0.5 with its version folder,
    an older and a newer one, a locale folder and the plug-in."""
    made = install
    for folder in ("2.0.0.5", "1.0.0.1", "2.0.0.9", "Locales"):
        (made.app / folder).mkdir()
    (made.app / "2.0.0.5" / "resources.pak").write_bytes(b"current resources")
    (made.app / "Locales" / "en-US.pak").write_bytes(b"old locale")
    (made.app / "Locales" / "de.pak").write_bytes(b"old de")
    (made.app / "chrome_elf.dll").write_bytes(b"old elf")
    made.flash_dir.mkdir()
    shutil.copyfile(wine.build_dir / "support_fixture_dll.dll",
                    made.flash_dir / "pepflashplayer.dll")
    (made.flash_dir / "manifest.json").write_text("old")
    return made


def remove_extract_dir(folder):
    if folder.is_symlink():
        folder.unlink()
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def extract_dir(wine):
    folder = temp_dir(wine) / EXTRACT_DIR
    remove_extract_dir(folder)
    yield folder
    remove_extract_dir(folder)


def serve_portable(service, built, name: str, package="portable"):
    service.add_file(name, built[package])
    service.answer(browser=offer("3.0.0.0", "{origin}/files/" + name))


def portable_args(install, *extra):
    return install.args("--portable", "--version=2.0.0.5", *extra)


def startable_chrome(wine, install) -> bool:
    """chrome.exe in the application folder starts (it is the fake
    installer, old or new, which records its run)."""
    install.record.unlink(missing_ok=True)
    wine.run(str(install.app / "chrome.exe"), env=install.env(), timeout=60)
    return bool(install.installer_record())


def test_portable_update_with_the_browser_closed(wine, service, install, built, extract_dir):
    serve_portable(service, built, "vorn_portable_closed.exe")
    result = install.run(*portable_args(install))
    assert result.returncode == R.OK, result.stderr
    new = built["portable_tree"]
    assert (install.app / "chrome.exe").read_bytes() == (new / "chrome.exe").read_bytes()
    assert (install.app / "old_chrome.exe").read_bytes() == install.chrome_bytes
    assert (install.app / "chrome_elf.dll").read_bytes() == b"new elf"
    # Folders merge; the older version folder went, the current and a newer
    # one stay, and so does a folder that is not a version.
    assert (install.app / "Locales" / "en-US.pak").read_bytes() == b"new locale"
    assert (install.app / "Locales" / "de.pak").read_bytes() == b"old de"
    assert install.files() == sorted([
        "2.0.0.5/", "2.0.0.5/resources.pak", "2.0.0.9/", "3.0.0.0/", "3.0.0.0/resources.pak",
        "Locales/", "Locales/de.pak", "Locales/en-US.pak", "chrome.exe", "chrome_elf.dll",
        "old_chrome.exe", "updater/PepperFlash/", "updater/PepperFlash/manifest.json",
        "updater/PepperFlash/pepflashplayer.dll"])
    # Everything moved out of the unpack folder, which stays.
    assert tree(extract_dir) == {}
    assert (temp_dir(wine) / "vorn_portable_closed.exe").exists()
    assert install.log_lines() == []
    assert startable_chrome(wine, install)
    (temp_dir(wine) / "vorn_portable_closed.exe").unlink()


def test_portable_update_with_the_browser_running_stages_the_executable(
        wine, service, install, built, extract_dir, tmp_path):
    serve_portable(service, built, "vorn_portable_running.exe")
    browser = FakeBrowser(wine, install, tmp_path / "browser", events=["running"])
    try:
        result = install.run(*portable_args(install))
    finally:
        assert browser.release() == 0
    assert result.returncode == R.OK, result.stderr
    assert (install.app / "chrome.exe").read_bytes() == install.chrome_bytes
    assert (install.app / "new_chrome.exe").read_bytes() == \
        (built["portable_tree"] / "chrome.exe").read_bytes()
    assert not (install.app / "old_chrome.exe").exists()
    assert (install.app / "chrome_elf.dll").read_bytes() == b"new elf"
    # The staged executable ends every later run at once, without a request.
    requests = len(service.requests())
    assert install.run(*portable_args(install)).returncode == R.OK
    assert len(service.requests()) == requests
    (temp_dir(wine) / "vorn_portable_running.exe").unlink()


def held(install, *names):
    return [install.app / n for n in names]


# Stands for "no entry of the unpacked tree can be moved" in the table
# below; see long_temp_dir.
LONG_TEMP = "<long temporary folder>"


def long_temp_dir(wine, tmp_path) -> tuple:
    """A temporary folder (Unix path, Windows path) so long that the unpack
    folder's path has 255 characters: the package can make the folder and
    unpack into it, but every unpacked entry's path reaches 260 characters,
    which the moves refuse. The package lands there too, under a short
    name. (A leftover unpack folder cannot stand in any more: the updater
    refuses one it cannot remove, and the package writes only into a new
    one.)"""
    want = 255 - len("\\" + EXTRACT_DIR)
    folder = tmp_path / "t"
    while len(wine.windows_path(folder)) < want:
        room = want - len(wine.windows_path(folder)) - 1
        folder = folder / ("t" * max(1, min(50, room)))
    assert len(wine.windows_path(folder)) == want
    folder.mkdir(parents=True)
    return folder, wine.windows_path(folder)


def run_portable(wine, install, temp=None):
    """The portable update, with `temp` (long_temp_dir) as TMP when given."""
    if temp is None:
        return install.run(*portable_args(install))
    return wine.run("with_environment.exe", f"TMP={temp[1]}", f"TEMP={temp[1]}", "--",
                    wine.windows_path(install.exe), *portable_args(install), env=install.env())


# Failures injected into the moves: a file held open by another process
# (shared for reading only, as a running program holds its files) or marked
# read-only. Each: what the fake browser does, the result, the number in
# the log line (as the log writes it), and what chrome.exe must hold
# afterwards.
MOVE_FAILURES = [
    # Browser closed: chrome.exe itself cannot be renamed.
    ("chrome.exe held", [], ["chrome.exe"], None, R.PORTABLE_RENAME_FAILED, -21, "old"),
    # Browser closed: one entry cannot replace its target; the new build is
    # not all there, so its chrome.exe is not put in place.
    ("target held", [], ["chrome_elf.dll"], None, R.PORTABLE_COPY_FAILED, -22, "old"),
    # Browser closed, and the unpacked chrome.exe itself cannot be moved:
    # the old one is moved back, so the browser still starts.
    ("unpacked chrome.exe cannot be moved", [], [LONG_TEMP], None,
     R.PORTABLE_COPY_FAILED, -22, "old"),
    # Browser running: nothing can be moved (the executable is staged last,
    # so the other entries fail first; a staging that alone fails, 18, is
    # in qx_auto_update_win_test), or one other entry cannot.
    ("nothing moves while running", ["running"], [LONG_TEMP], None,
     R.PORTABLE_COPY_FAILED_RUNNING, 19, "old"),
    ("entry fails while running", ["running"], ["chrome_elf.dll"], None,
     R.PORTABLE_COPY_FAILED_RUNNING, 19, "old"),
]


@pytest.mark.parametrize("events, hold, read_only, code, number, chrome",
                         [c[1:] for c in MOVE_FAILURES], ids=[c[0] for c in MOVE_FAILURES])
def test_failed_moves_leave_a_startable_browser(wine, service, install, built, extract_dir,
                                                tmp_path, request, events, hold, read_only,
                                                code, number, chrome):
    long_temp = long_temp_dir(wine, tmp_path) if LONG_TEMP in hold else None
    name = "p.exe" if long_temp else \
        "vorn_portable_" + re.sub(r"\W", "_", request.node.callspec.id) + ".exe"
    serve_portable(service, built, name)
    held_paths = [install.app / entry for entry in hold if entry != LONG_TEMP]
    if read_only:
        os.chmod(install.app / read_only, 0o444)
    browser = FakeBrowser(wine, install, tmp_path / "browser", events=events,
                          open_files=held_paths)
    try:
        result = run_portable(wine, install, long_temp)
    finally:
        assert browser.release() == 0
        if read_only:
            os.chmod(install.app / read_only, 0o644)
    assert result.returncode == code, result.stderr
    (line,) = install.log_lines()
    assert re.match(LOG_LINE + f"copy extracted files failed error={number}$", line), line
    expected = install.chrome_bytes if chrome == "old" else \
        (built["portable_tree"] / "chrome.exe").read_bytes()
    assert (install.app / "chrome.exe").read_bytes() == expected
    if chrome == "old" and "running" not in events:
        assert not (install.app / "old_chrome.exe").exists()
    assert startable_chrome(wine, install)
    ((long_temp[0] if long_temp else temp_dir(wine)) / name).unlink()


def test_a_leftover_unpack_folder_that_cannot_be_removed_ends_the_job(
        wine, service, install, built, extract_dir, tmp_path):
    # Someone else's folder at the unpack folder's place, with a file held
    # open (as another user's would be, by its access rights): it cannot be
    # removed, so the package is not started and nothing is installed.
    serve_portable(service, built, "vorn_portable_leftover.exe")
    extract_dir.mkdir(parents=True)
    planted = extract_dir / "chrome.exe"
    planted.write_bytes(b"planted")
    browser = FakeBrowser(wine, install, tmp_path / "browser", open_files=[planted])
    try:
        result = install.run(*portable_args(install))
    finally:
        assert browser.release() == 0
    assert result.returncode == R.PORTABLE_NO_CHROME_EXE, result.stderr
    assert (install.app / "chrome.exe").read_bytes() == install.chrome_bytes
    assert not (install.app / "old_chrome.exe").exists()
    assert (install.app / "chrome_elf.dll").read_bytes() == b"old elf"
    # The package never ran: the folder holds what was planted, nothing more.
    assert tree(extract_dir) == {"chrome.exe": b"planted"}
    assert install.log_lines() == []
    (temp_dir(wine) / "vorn_portable_leftover.exe").unlink()


@pytest.mark.parametrize("dangling", [False, True], ids=["link to a folder", "dangling link"])
def test_a_link_at_the_unpack_folders_place_is_never_followed(
        wine, service, install, built, extract_dir, tmp_path, dangling):
    # A link to a folder of someone else's at the unpack folder's place.
    # Wine 8.0 cannot make a junction ("mklink /J" fails), and a link under
    # Wine is a host symbolic link, so that is what stands here. Wine shows
    # it as a directory and reparse point (0x410), as Windows shows a
    # junction: the clean-up removes the link itself, never what it points
    # to. Windows' RemoveDirectoryW removes a junction, and the job goes on
    # with a new folder; Wine's fails on the link (145, the target is not
    # empty), so the job ends with PORTABLE_NO_CHROME_EXE before the package
    # runs. A dangling link Wine does not see at all (no attributes): the
    # clean-up passes it, and the package, which creates its folder
    # itself, refuses the place, so nothing is unpacked there either.
    serve_portable(service, built, "vorn_portable_link.exe")
    theirs = tmp_path / "theirs"
    if not dangling:
        theirs.mkdir()
        (theirs / "precious.txt").write_text("keep")
    extract_dir.symlink_to(theirs, target_is_directory=True)
    result = install.run(*portable_args(install))
    assert result.returncode == R.PORTABLE_NO_CHROME_EXE, result.stderr
    assert extract_dir.is_symlink()
    if dangling:
        assert not theirs.exists()
    else:
        assert tree(theirs) == {"precious.txt": b"keep"}
    assert (install.app / "chrome.exe").read_bytes() == install.chrome_bytes
    assert (install.app / "chrome_elf.dll").read_bytes() == b"old elf"
    (temp_dir(wine) / "vorn_portable_link.exe").unlink()


def test_read_only_targets_do_not_stop_the_moves_under_wine(wine, service, install, built,
                                                           extract_dir):
    # On Windows a read-only "chrome_elf.dll" refuses MoveFileExW's replace
    # (5), so the move would fail with PORTABLE_COPY_FAILED, and a read-only
    # "pepflashplayer.dll" cannot be opened for writing, so the plug-in
    # would wait. Wine, run as root here, writes over read-only files (the
    # mark is the Unix mode, which root passes): both moves go through. The
    # held-file cases above are the failures Wine can show.
    serve_portable(service, built, "vorn_portable_read_only.exe")
    service.add_file("vorn_pepper_read_only.exe", built["plugin"])
    service.answer(browser=offer("3.0.0.0", "{origin}/files/vorn_portable_read_only.exe"),
                   flash=flash_offer("33.0", "{origin}/files/vorn_pepper_read_only.exe"))
    targets = [install.app / "chrome_elf.dll", install.flash_dir / "pepflashplayer.dll"]
    for target in targets:
        os.chmod(target, 0o444)
    try:
        browser_result = install.run(*portable_args(install))
        flash_result = install.run("--pepper-version=32.0")
    finally:
        for target in targets + [install.updater_dir / "PepperFlash_old" / "pepflashplayer.dll"]:
            if target.exists():
                os.chmod(target, 0o644)
    assert browser_result.returncode == R.OK, browser_result.stderr
    assert (install.app / "chrome_elf.dll").read_bytes() == b"new elf"
    assert flash_result.returncode == R.OK, flash_result.stderr
    assert flash_dirs(install) == ["PepperFlash", "PepperFlash_old"]
    for name in ("vorn_portable_read_only.exe", "vorn_pepper_read_only.exe"):
        (temp_dir(wine) / name).unlink()


def test_portable_package_without_chrome_exe(wine, service, install, built, extract_dir):
    serve_portable(service, built, "vorn_portable_no_chrome.exe", "no_chrome")
    result = install.run(*portable_args(install))
    assert result.returncode == R.PORTABLE_NO_CHROME_EXE, result.stderr
    assert (install.app / "chrome.exe").read_bytes() == install.chrome_bytes
    assert (extract_dir / "chrome_elf.dll").read_bytes() == b"new elf"
    assert install.log_lines() == []
    (temp_dir(wine) / "vorn_portable_no_chrome.exe").unlink()


def own_files_left_out(found: dict) -> dict:
    """The installation's files but the updater's own, and but the older
    version folder, which the clean-up before the unpacking removes."""
    return {k: v for k, v in found.items()
            if k not in ("updater/vorn_updater.exe", "updater/debug.log", "1.0.0.1/")}


@pytest.mark.parametrize("events", [[], ["running"]], ids=["browser closed", "browser running"])
def test_a_package_that_fails_after_writing_part_of_its_tree_moves_nothing(
        wine, service, install, built, extract_dir, tmp_path, events):
    # The package's exit code is its verdict: it wrote chrome.exe and part
    # of a version folder, then ended with 6. Nothing of it is moved, in
    # either placement, and the code is logged.
    name = "vorn_portable_fails_" + ("running" if events else "closed") + ".exe"
    serve_portable(service, built, name, "unpack_then_fail")
    before = own_files_left_out(tree(install.app))
    browser = FakeBrowser(wine, install, tmp_path / "browser", events=events) if events else None
    try:
        result = install.run(*portable_args(install))
    finally:
        if browser:
            assert browser.release() == 0
    assert result.returncode == R.PORTABLE_NO_CHROME_EXE, result.stderr
    (line,) = install.log_lines()
    assert re.match(LOG_LINE + "portable package failed to unpack exit code=6$", line), line
    assert own_files_left_out(tree(install.app)) == before
    assert (extract_dir / "chrome.exe").exists()
    (temp_dir(wine) / name).unlink()


def test_a_plugin_package_that_fails_after_writing_part_of_its_tree_moves_nothing(
        wine, service, install, built):
    serve_plugin(service, "vorn_pepper_fails.exe", built["unpack_then_fail"])
    before = tree(install.flash_dir)
    result = install.run("--pepper-version=32.0")
    assert result.returncode == R.FLASH_INSTALLER_NOT_STARTED, result.stderr
    (line,) = install.log_lines()
    assert re.match(LOG_LINE + "pepper flash package failed to unpack exit code=6$", line), line
    assert flash_dirs(install) == ["PepperFlash"]
    assert tree(install.flash_dir) == before
    (temp_dir(wine) / "vorn_pepper_fails.exe").unlink()


# What another process of the user could put into the package's new folder
# while it unpacks: a folder, a file or a link at the place of an entry.
PLANTED = [("folder", "3.0.0.0"), ("file", "chrome_elf.dll"), ("link", "Locales")]


@pytest.mark.parametrize("kind, entry", PLANTED, ids=[p[0] for p in PLANTED])
def test_anything_planted_in_the_new_unpack_folder_refuses_the_unpack(
        wine, service, install, built, extract_dir, tmp_path, kind, entry):
    # The package stops right after it made its folder (a crash point of
    # the test build that waits), the entry is planted, and it goes on: it
    # refuses (6) rather than write into or through what it did not make,
    # and the updater moves nothing.
    name = f"vorn_portable_planted_{kind}.exe"
    serve_portable(service, built, name)
    go = tmp_path / "go"
    env = {**install.env(), "VORN_STUB_CRASH_AFTER_MUTATION": "1,wait=" + wine.windows_path(go)}
    before = own_files_left_out(tree(install.app))
    process = wine.start(str(install.exe), *portable_args(install), env=env)
    wait_ready(process, tmp_path / "go.reached", "the package's first crash point")
    assert tree(extract_dir) == {}
    theirs = tmp_path / "theirs"
    theirs.mkdir()
    (theirs / "precious.txt").write_text("keep")
    planted = extract_dir / entry
    if kind == "folder":
        planted.mkdir()
    elif kind == "file":
        planted.write_bytes(b"planted")
    else:
        planted.symlink_to(theirs, target_is_directory=True)
    go.write_text("")
    assert process.wait(timeout=120) == R.PORTABLE_NO_CHROME_EXE
    (line,) = install.log_lines()
    assert re.match(LOG_LINE + "portable package failed to unpack exit code=6$", line), line
    assert own_files_left_out(tree(install.app)) == before
    assert tree(theirs) == {"precious.txt": b"keep"}
    (temp_dir(wine) / name).unlink()


def test_portable_package_that_cannot_start_is_logged(wine, service, install, built,
                                                     extract_dir):
    serve_portable(service, built, "vorn_portable_dll.exe", "signed_dll")
    result = install.run(*portable_args(install))
    assert result.returncode == R.PORTABLE_EXTRACT_NOT_STARTED, result.stderr
    (line,) = install.log_lines()
    assert re.match(LOG_LINE + "portable installer failed  to start last error=c1$", line), line
    (temp_dir(wine) / "vorn_portable_dll.exe").unlink()


# --- The plug-in -------------------------------------------------------------

def serve_plugin(service, name: str, content, version="33.0"):
    service.add_file(name, content)
    service.answer(flash=flash_offer(version, "{origin}/files/" + name))


def flash_dirs(install) -> list:
    return sorted(p.name for p in install.updater_dir.iterdir() if p.is_dir())


def test_plugin_swapped_in_when_not_in_use(wine, service, install, built):
    serve_plugin(service, "vorn_pepper_free.exe", built["plugin"])
    (install.updater_dir / "PepperFlash_old").mkdir()  # from an earlier swap
    # "lang" and "portable" are not sent with the plug-in's check.
    result = install.run("--pepper-version=32.0.0.1", "--64bit", "--qx-testing-update",
                         "--lang=de", "--portable")
    assert result.returncode == R.OK, result.stderr
    assert flash_dirs(install) == ["PepperFlash", "PepperFlash_old"]
    assert (install.flash_dir / "manifest.json").read_text() == '{"version": "33.0"}'
    assert (install.updater_dir / "PepperFlash_old" / "manifest.json").read_text() == "old"
    paths = [r["path"] for r in service.requests()]
    assert paths[-2:] == [
        "/update_pepper.php?switches&pepper-version=32.0.0.1&64bit&qx-testing-update",
        "/files/vorn_pepper_free.exe"]
    assert install.log_lines() == []
    # The next run clears the old folder first.
    service.answer(flash=flash_offer("33.0", None))
    assert install.run("--pepper-version=33.0").returncode == R.UP_TO_DATE
    assert flash_dirs(install) == ["PepperFlash"]
    # ... and the package the last run left in the temporary folder.
    assert not (temp_dir(wine) / "vorn_pepper_free.exe").exists()


@pytest.mark.parametrize("how", ["loaded", "missing"])
def test_plugin_in_use_waits_for_the_browser(wine, service, install, built, tmp_path, how):
    name = f"vorn_pepper_{how.replace('-', '_')}.exe"
    serve_plugin(service, name, built["plugin"])
    plugin = install.flash_dir / "pepflashplayer.dll"
    browser = None
    if how == "loaded":
        browser = FakeBrowser(wine, install, tmp_path / "browser", load_library=plugin)
    else:
        plugin.unlink()
    try:
        result = install.run("--pepper-version=32.0")
    finally:
        if browser is not None:
            assert browser.release() == 0
    assert result.returncode == R.OK, result.stderr
    assert flash_dirs(install) == ["PepperFlash", "PepperFlash_new"]
    assert (install.flash_dir / "manifest.json").read_text() == "old"
    assert tree(install.updater_dir / "PepperFlash_new") == tree(built["plugin_tree"])
    # While it waits, every run ends with OK before any request.
    requests = len(service.requests())
    assert install.run("--pepper-version=32.0").returncode == R.OK
    assert len(service.requests()) == requests
    (temp_dir(wine) / name).unlink()


FLASH_CASES = [
    ("bad status", flash_offer("33.0", "{origin}/files/PKG", status=304), "good", R.FLASH_BAD_STATUS),
    ("up to date", flash_offer("32.0.0.0", "{origin}/files/PKG"), "good", R.UP_TO_DATE),
    ("no location", flash_offer("33.0", None), "good", R.FLASH_NO_LOCATION),
    ("download not answered", flash_offer("33.0", "https://127.0.0.1:1/files/PKG"), "good",
     R.FLASH_DOWNLOAD_FAILED),
    ("no file name", flash_offer("33.0", "{origin}/files/"), "good", R.FLASH_NO_FILE_NAME),
    ("unsafe file name", flash_offer("33.0", "{origin}/files/AUX.exe"), "good",
     R.FLASH_NO_FILE_NAME),
    ("empty body", flash_offer("33.0", "{origin}/files/PKG"), "empty", R.FLASH_SAVE_FAILED),
    ("unsigned", flash_offer("33.0", "{origin}/files/PKG"), "unsigned", R.FLASH_UNTRUSTED),
    ("unpinned publisher", flash_offer("33.0", "{origin}/files/PKG"), "plugin_unpinned",
     R.FLASH_UNTRUSTED),
    ("not startable", flash_offer("33.0", "{origin}/files/PKG"), "signed_dll",
     R.FLASH_INSTALLER_NOT_STARTED),
]


@pytest.mark.parametrize("answer, package, code", [c[1:] for c in FLASH_CASES],
                         ids=[c[0] for c in FLASH_CASES])
def test_plugin_job_results(wine, service, install, built, request, answer, package, code):
    name = "vorn_pepper_" + re.sub(r"\W", "_", request.node.callspec.id) + ".exe"
    named = {"good": built["plugin"], "empty": b"",
             "unsigned": (SOURCE_DIR / "README.md").read_bytes()}
    content = named[package] if package in named else built[package]
    service.add_file(name, content)
    service.answer(flash=json.loads(json.dumps(answer).replace("PKG", name)))
    result = install.run("--pepper-version=32.0")
    assert result.returncode == code, result.stderr
    assert flash_dirs(install) == ["PepperFlash"]
    lines = install.log_lines()
    if code == R.FLASH_INSTALLER_NOT_STARTED:
        (line,) = lines
        assert re.match(LOG_LINE + "pepper flash installer failed  to start last error=c1$",
                        line), line
    else:
        assert lines == []
    (temp_dir(wine) / name).unlink(missing_ok=True)


@pytest.mark.parametrize("value", ["", "abc", "1.", "01.2"])
def test_plugin_version_that_does_not_parse_ends_before_any_request(wine, service, install,
                                                                   value):
    serve_plugin(service, "never.exe", b"")
    result = install.run(f"--pepper-version={value}")
    assert result.returncode == R.FLASH_BAD_VERSION, result.stderr
    assert service.requests() == []


def test_plugin_abort_event_unpacks_nothing(wine, service, install, built, tmp_path):
    serve_plugin(service, "vorn_pepper_abort.exe", built["plugin"])
    browser = FakeBrowser(wine, install, tmp_path / "browser", events=["abort_pepper"])
    try:
        result = install.run(*install.args("--pepper-version=32.0"))
    finally:
        assert browser.release() == 0
    assert result.returncode == R.FLASH_ABORTED_BY_BROWSER, result.stderr
    assert flash_dirs(install) == ["PepperFlash"]
    (temp_dir(wine) / "vorn_pepper_abort.exe").unlink()


def test_plugin_check_without_service_fails(wine, install):
    result = install.run("--pepper-version=32.0")
    assert result.returncode == R.FLASH_CHECK_FAILED, result.stderr


def test_plugin_package_in_the_way(wine, service, install, built, tmp_path):
    serve_plugin(service, "vorn_pepper_busy.exe", built["plugin"])
    in_the_way = temp_dir(wine) / "vorn_pepper_busy.exe"
    in_the_way.write_bytes(b"held")
    browser = FakeBrowser(wine, install, tmp_path / "browser", open_files=[in_the_way])
    try:
        result = install.run("--pepper-version=32.0")
    finally:
        assert browser.release() == 0
    assert result.returncode == R.FLASH_DOWNLOAD_FILE_BUSY, result.stderr
    in_the_way.unlink()


# --- The plug-in swap when something is in the way ---------------------------
#
# Under Wine (measured) a process's working directory holds its folder as on
# Windows: the folder can be neither renamed nor removed (32). A file held
# open in a folder does not stop the folder's rename under Wine, which it
# does on Windows. Whatever the swap meets, "PepperFlash" holds a whole
# plug-in afterwards (its DLL loads in another process) and
# "PepperFlash_new" is whole or gone.

def plugin_loads(wine, install, tmp_path) -> bool:
    """pepflashplayer.dll in PepperFlash loads in another process."""
    browser = FakeBrowser(wine, install, tmp_path / "loader",
                          load_library=install.flash_dir / "pepflashplayer.dll")
    return browser.release() == 0


SWAP_FAULTS = [
    # The first move cannot rename "PepperFlash" (and copies nothing): the
    # new plug-in waits, and every later run ends with 0 before a request.
    ("process works in PepperFlash", "working_dir", "PepperFlash", False),
    # A folder an earlier run could not clear is in the way of the first
    # move: nothing moves, the new plug-in waits.
    ("file held in PepperFlash_old", "open_file", "PepperFlash_old/leftover.dat", False),
    # Wine renames the folder with the held file in it (Windows would not,
    # and the new plug-in would wait).
    ("file held in PepperFlash", "open_file", "PepperFlash/manifest.json", True),
]


@pytest.mark.parametrize("how, where, swapped", [c[1:] for c in SWAP_FAULTS],
                         ids=[c[0] for c in SWAP_FAULTS])
def test_plugin_swap_in_the_way_leaves_a_whole_plugin(wine, service, install, built, tmp_path,
                                                      request, how, where, swapped):
    name = "vorn_pepper_" + re.sub(r"\W", "_", request.node.callspec.id) + ".exe"
    serve_plugin(service, name, built["plugin"])
    old_plugin = tree(install.flash_dir)
    held = install.updater_dir / where
    if where.startswith("PepperFlash_old/"):
        held.parent.mkdir()
        held.write_bytes(b"from before")
    extra = [f"--working-dir={wine.windows_path(held)}"] if how == "working_dir" else []
    browser = FakeBrowser(wine, install, tmp_path / "holder", extra=extra,
                          open_files=[held] if how == "open_file" else [])
    try:
        result = install.run("--pepper-version=32.0")
    finally:
        assert browser.release() == 0
    assert result.returncode == R.OK, result.stderr
    dirs = flash_dirs(install)
    if swapped:
        assert dirs == ["PepperFlash", "PepperFlash_old"]
        assert tree(install.flash_dir) == tree(built["plugin_tree"])
        assert tree(install.updater_dir / "PepperFlash_old") == old_plugin
    else:
        assert "PepperFlash_new" in dirs
        assert tree(install.flash_dir) == old_plugin
        assert tree(install.updater_dir / "PepperFlash_new") == tree(built["plugin_tree"])
    assert plugin_loads(wine, install, tmp_path)
    assert install.log_lines() == []
    # The next run, with nothing in the way any more.
    requests = len(service.requests())
    if swapped:
        service.answer(flash=flash_offer("33.0", "{origin}/files/" + name))
        assert install.run("--pepper-version=33.0").returncode == R.UP_TO_DATE
        assert flash_dirs(install) == ["PepperFlash"]
        # The last run's package went with it.
        assert not (temp_dir(wine) / name).exists()
    else:
        # The new plug-in still waits: 0 before any request.
        assert install.run("--pepper-version=32.0").returncode == R.OK
        assert len(service.requests()) == requests
        (temp_dir(wine) / name).unlink()


# --- A failed move while the browser runs ------------------------------------

def test_failed_move_while_running_stages_nothing(wine, service, install, built, extract_dir,
                                                 tmp_path):
    # The browser holds a file the new build replaces: the move fails,
    # and the staged executable and the new version folder go again, so the
    # browser would not take over a build that is not all there.
    serve_portable(service, built, "vorn_portable_unstaged.exe")
    before = install.files()
    browser = FakeBrowser(wine, install, tmp_path / "browser", events=["running"],
                          open_files=[install.app / "chrome_elf.dll"])
    try:
        result = install.run(*portable_args(install))
    finally:
        assert browser.release() == 0
    assert result.returncode == R.PORTABLE_COPY_FAILED_RUNNING, result.stderr
    (line,) = install.log_lines()
    assert re.match(LOG_LINE + "copy extracted files failed error=19$", line), line
    assert not (install.app / "new_chrome.exe").exists()
    assert not (install.app / "3.0.0.0").exists()
    assert (install.app / "chrome.exe").read_bytes() == install.chrome_bytes
    assert (install.app / "2.0.0.5" / "resources.pak").read_bytes() == b"current resources"
    # What was there stays (the older version folder went, as in every
    # portable run), and what the placement had changed before the failure
    # is undone: a shared folder (Locales) holds the old build's files again.
    assert install.files() == [f for f in before if not f.startswith("1.0.0.1")]
    assert (install.app / "Locales" / "en-US.pak").read_bytes() == b"old locale"
    # Nothing is staged, so the next run updates anew and stages the build.
    requests = len(service.requests())
    browser = FakeBrowser(wine, install, tmp_path / "browser2", events=["running"])
    try:
        result = install.run(*portable_args(install))
    finally:
        assert browser.release() == 0
    assert result.returncode == R.OK, result.stderr
    assert len(service.requests()) > requests
    assert (install.app / "new_chrome.exe").read_bytes() == \
        (built["portable_tree"] / "chrome.exe").read_bytes()
    assert (install.app / "3.0.0.0" / "resources.pak").read_bytes() == b"new resources"
    (temp_dir(wine) / "vorn_portable_unstaged.exe").unlink()


# --- The portable job when the updater's own folder cannot be looked up ------

def test_portable_job_without_its_own_folder_touches_nothing(wine, service, built, tmp_path):
    # The updater's path is longer than the 260 characters it looks its own
    # path up with. Started with a working directory that looks like an
    # installation, the job must not take it for its application folder: it
    # ends before the check, and the folder stays as it was.
    deep = tmp_path.joinpath(*["d" * 60] * 5) / "app" / "updater"
    deep.mkdir(parents=True)
    exe = deep / "vorn_updater.exe"
    shutil.copy2(wine.build_dir / "vorn_updater.exe", exe)
    assert len(wine.windows_path(exe)) > 260
    work = tmp_path / "work"
    for folder in ("1.0.0.1", "2.0.0.5"):
        (work / folder).mkdir(parents=True)
        (work / folder / "resources.pak").write_bytes(b"kept")
    shutil.copyfile(wine.build_dir / "fake_installer.exe", work / "chrome.exe")
    (work / "old_chrome.exe").write_bytes(b"kept")
    before = tree(work)
    serve_portable(service, built, "vorn_portable_unlookable.exe")
    # Started by Wine's loader itself: a Windows parent (winerun.exe) cannot
    # start a program at a path this long under Wine (error 2).
    result = subprocess.run(
        [str(WINE_RUN), str(exe), "--real-exe-path=" + wine.windows_path(work / "chrome.exe"),
         "--portable", "--version=2.0.0.5"],
        env=wine.env(), cwd=work, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    assert b"wine: Unhandled" not in result.stderr
    assert result.returncode == R.PORTABLE_NO_EXE_DIR, result.stderr
    assert service.requests() == []
    assert tree(work) == before


# The fake installer as the package of either self-extracting job: it
# records its command line, whether the upgrade mutex existed while it ran,
# and whether its own file was still held against changes (a process that
# holds it shared for reading only refuses the open for deleting with 32).
SELF_EXTRACTOR_RUNS = [
    # The portable browser: unpacked into the extract folder, which then
    # holds no chrome.exe.
    ("portable", ("--portable", "--version=2.0.0.5"), R.PORTABLE_NO_CHROME_EXE),
    # The plug-in: unpacked straight into the new plug-in folder; with
    # nothing unpacked the swap's second move fails and the old plug-in
    # comes back.
    ("plug-in", ("--pepper-version=32.0",), R.OK),
]


@pytest.mark.parametrize("job, switches, code", SELF_EXTRACTOR_RUNS,
                         ids=[c[0] for c in SELF_EXTRACTOR_RUNS])
def test_the_package_runs_held_and_under_the_upgrade_mutex(wine, service, install, built,
                                                           extract_dir, job, switches, code):
    name = f"vorn_recording_{job.replace('-', '_')}.exe"
    service.add_file(name, built["recording"])
    if job == "portable":
        service.answer(browser=offer("3.0.0.0", "{origin}/files/" + name))
        folder = temp_windows_path(wine, EXTRACT_DIR)
    else:
        service.answer(flash=flash_offer("33.0", "{origin}/files/" + name))
        # The plug-in too is unpacked into a new folder of the package's own
        # in the temporary folder; only a whole tree becomes PepperFlash_new.
        folder = temp_windows_path(wine, "QX_63DA7_PEPPER.tmp")
    result = install.run(*install.args(*switches))
    assert result.returncode == code, result.stderr
    record = install.installer_record()
    line = record["command-line"]
    assert line.startswith(f'"{temp_windows_path(wine, name)}" -s -d"'), line
    assert line.endswith(folder + '"'), line
    assert record["upgrade-mutex"] == "1"
    assert record["own-delete"] == "32", "the package was not held while it ran"
    assert flash_dirs(install) == ["PepperFlash"]
    (temp_dir(wine) / name).unlink()
