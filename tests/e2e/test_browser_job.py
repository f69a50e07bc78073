"""The browser update job on the shipped executable (test build) against the
local update service of tools/update_service.py on the test build's sites,
with packages signed at test time: the check and its query, the download,
the trust check, the normal installer and every result on the way."""

import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import SOURCE_DIR
from update_rig import (LOG_LINE, Installation, UpdateService, offer, sign, temp_dir,
                        temp_windows_path)

# Every run probes and asks the update sites: see update_site_ports.
pytestmark = pytest.mark.usefixtures("update_site_ports")


@pytest.fixture(scope="session")
def packages(wine, tmp_path_factory) -> dict:
    """The test installer signed every way a package can be, made once per
    session: fake_installer.exe records how it ran."""
    out = tmp_path_factory.mktemp("packages")
    testca = wine.build_dir / "testca"
    source = wine.build_dir / "fake_installer.exe"
    made = {"unsigned": out / "unsigned.exe"}
    shutil.copyfile(source, made["unsigned"])
    for name, identity in [("good", "codesign"), ("other", "codesign_other"),
                           ("rogue", "codesign_rogue"), ("expired", "codesign_expired"),
                           ("serverauth", "codesign_serverauth")]:
        made[name] = sign(source, out / f"{name}.exe", testca, identity)
    tampered = bytearray(made["good"].read_bytes())
    tampered[0x600] ^= 0x01  # inside the code, which the signature covers
    made["tampered"] = out / "tampered.exe"
    made["tampered"].write_bytes(bytes(tampered))
    made["html"] = out / "error.html"
    made["html"].write_text("<html><body><h1>502 Bad Gateway</h1></body></html>\n")
    made["empty"] = out / "empty.exe"
    made["empty"].write_bytes(b"")
    return made


@pytest.fixture
def service(wine, tmp_path):
    started = UpdateService(SOURCE_DIR, wine.build_dir, tmp_path / "service").start()
    yield started
    started.stop()


@pytest.fixture
def install(wine, tmp_path) -> Installation:
    return Installation(wine, tmp_path / "install", wine.build_dir / "fake_installer.exe")


def package_name(request) -> str:
    """A package name of this test's own: runs share the prefix's temporary
    directory."""
    return "vorn_setup_" + re.sub(r"\W", "_", request.node.name)[-60:] + ".exe"


def test_silent_update_runs_the_installer_with_the_upgrade_mutex_held(
        wine, service, install, packages, request):
    name = package_name(request)
    service.add_file(name, packages["good"])
    service.answer(browser=offer("2.0.0.1", "{origin}/files/" + name))
    result = install.run(*install.args("--version=2.0.0.0", "--lang=de"))
    assert result.returncode == 0, result.stderr
    package = temp_dir(wine) / name
    record = install.installer_record()
    assert record["command-line"] == f'"{temp_windows_path(wine, name)}" --qx-auto-update'
    assert record["upgrade-mutex"] == "1"
    # The package stays in the temporary directory, unchanged.
    assert package.read_bytes() == packages["good"].read_bytes()
    check, download = service.requests()
    assert check["path"] == "/update.php?switches&lang=de&version=2.0.0.0"
    assert check["listener"] == "https://127.0.0.1:443"
    assert check["headers"]["Accept"] == "*/*"
    assert download["path"] == "/files/" + name
    assert download["headers"]["Accept"] == "*/*"
    assert install.log_lines() == []
    package.unlink()
