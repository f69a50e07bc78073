"""The temporary folder does not grow with every release: each job removes
the packages its earlier runs saved (by the record it keeps of them, since a
package's name comes from its URL) and its unpack folder, and nothing else
of the folder: not a file of another name, not a file that is no longer
the one it saved, not one another process holds."""

import pytest

from conftest import SOURCE_DIR
from job_results import R
from update_rig import FakeBrowser, flash_offer, make_package, offer, sign, temp_dir

pytestmark = pytest.mark.usefixtures("update_site_ports")

RECORD = "vorn_browser_download.saved"


def portable_package(wine, out, version):
    folder = out / f"tree-{version}"
    (folder / version).mkdir(parents=True)
    sign(wine.build_dir / "fake_installer.exe", folder / "chrome.exe", wine.build_dir / "testca")
    (folder / version / "resources.pak").write_bytes(version.encode())
    return make_package(SOURCE_DIR, wine.build_dir, folder, out / f"vorn-browser-{version}.exe")


def test_each_release_replaces_the_last_ones_package(wine, service, install, tmp_path):
    temp = temp_dir(wine)
    first = portable_package(wine, tmp_path, "3.0.0.0")
    second = portable_package(wine, tmp_path, "4.0.0.0")
    for package in (first, second):
        service.add_file(package.name, package)
    bystander = temp / "vorn-browser-notes.txt"  # not a name the job gave anything
    bystander.write_text("someone else's")
    try:
        service.answer(browser=offer("3.0.0.0", "{origin}/files/" + first.name))
        ran = install.run(*install.args("--portable", "--version=2.0.0.5"))
        assert ran.returncode == R.OK, ran.stderr
        assert (temp / first.name).exists()
        assert (temp / RECORD).read_text() == f"{first.stat().st_size}\t{first.name}\n"

        service.answer(browser=offer("4.0.0.0", "{origin}/files/" + second.name))
        ran = install.run(*install.args("--portable", "--version=3.0.0.0"))
        assert ran.returncode == R.OK, ran.stderr
        assert not (temp / first.name).exists()
        assert (temp / second.name).exists()
        assert (temp / RECORD).read_text() == f"{second.stat().st_size}\t{second.name}\n"

        # Nothing newer: this run's job still clears what the last one left,
        # the package and the unpack folder.
        (temp / "QX_63DA7_PORTABLE.tmp").mkdir(exist_ok=True)
        ran = install.run(*install.args("--portable", "--version=4.0.0.0"))
        assert ran.returncode == R.UP_TO_DATE, ran.stderr
        assert not (temp / second.name).exists()
        assert not (temp / "QX_63DA7_PORTABLE.tmp").exists()
        assert not (temp / RECORD).exists()
        assert bystander.read_text() == "someone else's"
    finally:
        for name in (first.name, second.name, RECORD, bystander.name):
            (temp / name).unlink(missing_ok=True)


def test_only_the_files_the_record_names_as_saved_go(wine, service, install, tmp_path):
    temp = temp_dir(wine)
    outside = tmp_path / "outside.exe"
    outside.write_bytes(b"12345")
    held = temp / "held-package.exe"
    held.write_bytes(b"held")
    changed = temp / "changed-package.exe"
    changed.write_bytes(b"changed since")
    saved = temp / "saved-package.exe"
    saved.write_bytes(b"saved")
    folder = temp / "folder-package.exe"
    folder.mkdir()
    lines = [f"4\t{held.name}", f"5\t{changed.name}", f"5\t{saved.name}", f"0\t{folder.name}",
             f"5\t{wine.windows_path(outside)}", "5\t..\\outside.exe", "not a line", "5"]
    (temp / RECORD).write_text("\n".join(lines) + "\n")
    # Another process holds one of them, as an updater holds its package
    # while it runs (read sharing only).
    browser = FakeBrowser(wine, install, tmp_path / "browser", open_files=[held])
    try:
        service.answer(browser=offer("1.0.0.0", "{origin}/files/none.exe"))
        ran = install.run(*install.args("--portable", "--version=2.0.0.5"))
        assert ran.returncode == R.UP_TO_DATE, ran.stderr
        assert not saved.exists()
        assert held.read_bytes() == b"held"
        assert changed.read_bytes() == b"changed since"
        assert folder.is_dir()
        assert outside.read_bytes() == b"12345"
        # The held one stays recorded, for a later run; the rest is dropped.
        assert (temp / RECORD).read_text() == f"4\t{held.name}\n"
    finally:
        assert browser.release() == 0
        for path in (held, changed, saved, temp / RECORD):
            path.unlink(missing_ok=True)
        folder.rmdir()


def test_the_plugin_job_removes_its_last_package(wine, service, install, tmp_path):
    temp = temp_dir(wine)
    plugin = tmp_path / "plugin"
    plugin.mkdir()
    (plugin / "pepflashplayer.dll").write_bytes((wine.build_dir / "support_fixture_dll.dll")
                                                .read_bytes())
    package = make_package(SOURCE_DIR, wine.build_dir, plugin, tmp_path / "pepper-flash-33.0.exe")
    # An installed plug-in, free to be swapped out.
    install.flash_dir.mkdir()
    (install.flash_dir / "pepflashplayer.dll").write_bytes(b"old plug-in")
    service.add_file(package.name, package)
    try:
        service.answer(flash=flash_offer("33.0", "{origin}/files/" + package.name))
        ran = install.run(*install.args("--pepper-version=32.0"))
        assert ran.returncode == R.OK, ran.stderr
        assert (temp / package.name).exists()
        service.answer(flash=flash_offer("33.0", "{origin}/files/" + package.name))
        ran = install.run(*install.args("--pepper-version=33.0"))
        assert ran.returncode == R.UP_TO_DATE, ran.stderr
        assert not (temp / package.name).exists()
        assert not (temp / "vorn_flash_download.saved").exists()
    finally:
        (temp / package.name).unlink(missing_ok=True)
        (temp / "vorn_flash_download.saved").unlink(missing_ok=True)
