"""The updater updates itself through a portable release, and a signing
certificate is rotated without stranding a client: the installed updater
trusts only "Vorn Test Publisher"; a release signed by that name carries
the next updater build (vorn_updater_next.exe, which also trusts "Vorn Next
Test Publisher"); the release after it is signed by the new name only. The
same installation takes both, one run each, on the shipped executables
under Wine."""

import shutil

import pytest

from conftest import SOURCE_DIR
from job_results import R
from update_rig import make_package, offer, sign, temp_dir, tree

pytestmark = pytest.mark.usefixtures("update_site_ports")

OLD_VERSION, ROTATING_VERSION, ROTATED_VERSION = "2.0.0.5", "3.0.0.0", "4.0.0.0"


def release(wine, out, version: str, identity: str, updater=None):
    """A portable package of a browser build of `version`, signed by the
    test identity `identity`, with the updater's folder when `updater` (a
    program of the build tree) is given, under the name a release gives
    it ("Updater"; the installation's folder is "updater")."""
    folder = out / f"tree-{version}"
    (folder / version).mkdir(parents=True)
    sign(wine.build_dir / "fake_installer.exe", folder / "chrome.exe", wine.build_dir / "testca",
         identity)
    (folder / version / "resources.pak").write_bytes(f"resources {version}".encode())
    if updater:
        (folder / "Updater").mkdir()
        shutil.copyfile(wine.build_dir / updater, folder / "Updater" / "vorn_updater.exe")
    package = make_package(SOURCE_DIR, wine.build_dir, folder, out / f"vorn-{version}.exe",
                           identity)
    return folder, package


def run(wine, install, version):
    return install.run(*install.args("--portable", f"--version={version}"))


def test_rotation_to_a_new_signing_certificate_strands_no_client(wine, service, install, tmp_path):
    updater = install.updater_dir
    old_updater = (updater / "vorn_updater.exe").read_bytes()
    next_updater = (wine.build_dir / "vorn_updater_next.exe").read_bytes()
    assert old_updater != next_updater
    rotating_tree, rotating = release(wine, tmp_path, ROTATING_VERSION, "codesign",
                                      "vorn_updater_next.exe")
    rotated_tree, rotated = release(wine, tmp_path, ROTATED_VERSION, "codesign_next")
    service.add_file(rotating.name, rotating)
    service.add_file(rotated.name, rotated)

    # Signed by the new name first, the release is refused by the installed
    # build: a client that had not taken the rotating release first would
    # be stranded.
    service.answer(browser=offer(ROTATED_VERSION, "{origin}/files/" + rotated.name))
    refused = run(wine, install, OLD_VERSION)
    assert refused.returncode == R.UNTRUSTED, refused.stderr
    assert (install.app / "chrome.exe").read_bytes() == install.chrome_bytes

    # Step one: the release signed by the old name carries the updater that
    # trusts both. The running updater's image is renamed away and the new
    # one renamed in; the browser's build is placed in the same run.
    service.answer(browser=offer(ROTATING_VERSION, "{origin}/files/" + rotating.name))
    first = run(wine, install, OLD_VERSION)
    assert first.returncode == R.OK, first.stderr
    assert (updater / "vorn_updater.exe").read_bytes() == next_updater
    assert (updater / "old_vorn_updater.exe").read_bytes() == old_updater
    assert (install.app / "chrome.exe").read_bytes() == \
        (rotating_tree / "chrome.exe").read_bytes()
    assert tree(install.app / ROTATING_VERSION) == tree(rotating_tree / ROTATING_VERSION)
    assert not (install.app / "vorn_updater_old_files").exists()

    # Step two: the release signed by the new name only, through the same
    # installation, now run by the updater it got. The executable renamed
    # away goes at the start of this run.
    service.answer(browser=offer(ROTATED_VERSION, "{origin}/files/" + rotated.name))
    second = run(wine, install, ROTATING_VERSION)
    assert second.returncode == R.OK, second.stderr
    assert (install.app / "chrome.exe").read_bytes() == (rotated_tree / "chrome.exe").read_bytes()
    assert tree(install.app / ROTATED_VERSION) == tree(rotated_tree / ROTATED_VERSION)
    assert not (updater / "old_vorn_updater.exe").exists()
    assert (updater / "vorn_updater.exe").read_bytes() == next_updater

    # And it is up to date afterwards.
    after = run(wine, install, ROTATED_VERSION)
    assert after.returncode == R.UP_TO_DATE, after.stderr
    for package in (rotating, rotated):
        (temp_dir(wine) / package.name).unlink(missing_ok=True)


def test_a_release_with_the_installed_updater_leaves_the_running_one_in_place(
        wine, service, install, tmp_path):
    # The kit may carry the same updater in every release: nothing is then
    # renamed away.
    folder, package = release(wine, tmp_path, ROTATING_VERSION, "codesign", "vorn_updater.exe")
    service.add_file(package.name, package)
    service.answer(browser=offer(ROTATING_VERSION, "{origin}/files/" + package.name))
    result = run(wine, install, OLD_VERSION)
    assert result.returncode == R.OK, result.stderr
    assert (install.app / "chrome.exe").read_bytes() == (folder / "chrome.exe").read_bytes()
    assert not (install.updater_dir / "old_vorn_updater.exe").exists()
    (temp_dir(wine) / package.name).unlink(missing_ok=True)
