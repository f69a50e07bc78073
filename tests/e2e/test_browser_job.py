"""The browser update job on the shipped executable (test build) against the
local update service of tools/update_service.py on the test build's sites,
with packages signed at test time: the check and its query, the download,
the trust check, the normal installer and every result on the way."""

import json
import re
import shutil

import pytest

from job_results import R
from update_rig import (LOG_LINE, FakeBrowser, flash_offer, offer, sign, temp_dir,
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
    assert result.returncode == R.OK, result.stderr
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
    assert check["headers"]["User-Agent"] == "WinINet Client"
    assert check["method"] == download["method"] == "GET"
    assert download["path"] == "/files/" + name
    assert download["headers"]["Accept"] == "*/*"
    assert install.log_lines() == []
    package.unlink()


# Each case: the check answer (a function of the package's URL path), the
# package served, and the result. `left` says whether the package is left in
# the temporary directory afterwards.
TRUST_CASES = [
    ("good", R.OK, True),
    ("expired", R.OK, True),                # an expired signer still passes
    ("unsigned", R.UNTRUSTED, False),
    ("tampered", R.UNTRUSTED, False),       # one byte changed after signing
    ("html", R.UNTRUSTED, False),           # an error page saved as the package
    ("other", R.UNTRUSTED, False),          # a trusted publisher, but not the pinned one
    ("rogue", R.UNTRUSTED, False),          # the pinned name under an untrusted root
    ("serverauth", R.UNTRUSTED, False),     # a certificate not meant for code
    ("empty", R.SAVE_FAILED, False),        # no body: nothing to save
]


@pytest.mark.parametrize("package, code, left", TRUST_CASES, ids=[c[0] for c in TRUST_CASES])
def test_trust_check_decides_what_runs(wine, service, install, packages, request,
                                       package, code, left):
    name = package_name(request)
    service.add_file(name, packages[package])
    service.answer(browser=offer("3.0", "{origin}/files/" + name))
    result = install.run(*install.args("--version=2.0"))
    assert result.returncode == code, result.stderr
    ran = install.installer_record()
    assert bool(ran) == (code == R.OK), ran
    target = temp_dir(wine) / name
    assert target.exists() == left
    assert install.log_lines() == []
    target.unlink(missing_ok=True)


CHECK_CASES = [
    # id, check answer, result, whether the package was asked for
    ("304", offer("3.0", "{origin}/files/PKG", status=304), R.BAD_STATUS, False),
    ("308", offer("3.0", "{origin}/files/PKG", status=308), R.BAD_STATUS, False),
    ("404", offer("3.0", "{origin}/files/PKG", status=404), R.BAD_STATUS, False),
    ("201", offer("3.0", "{origin}/files/PKG", status=201), R.BAD_STATUS, False),
    ("no version", offer(None, "{origin}/files/PKG"), R.UP_TO_DATE, False),
    ("same version", offer("2.0.0.0", "{origin}/files/PKG"), R.UP_TO_DATE, False),
    ("older", offer("1.9.9", "{origin}/files/PKG"), R.UP_TO_DATE, False),
    ("not a version", offer("3.0-beta", "{origin}/files/PKG"), R.UP_TO_DATE, False),
    ("no location", offer("3.0", None), R.NO_LOCATION, False),
    ("location of a redirect", {"status": 302, "headers": {
        "Vorn-Version": "3.0", "Location": "{origin}/files/PKG"}}, R.OK, True),
    ("303 with the custom header", offer("3.0", "{origin}/files/PKG", status=303), R.OK, True),
    ("307 with the custom header", offer("3.0", "{origin}/files/PKG", status=307), R.OK, True),
    ("301 custom header wins", {"status": 301, "headers": {
        "Vorn-Version": "3.0", "Vorn-Location": "{origin}/files/PKG",
        "Location": "{origin}/files/elsewhere.exe"}}, R.OK, True),
    ("download not answered", offer("3.0", "https://127.0.0.1:1/files/PKG"), R.DOWNLOAD_FAILED, False),
    ("no file name", offer("3.0", "{origin}/files/"), R.NO_FILE_NAME, True),
    # Names that are not plain Windows file names are no file names.
    ("device name", offer("3.0", "{origin}/files/NUL"), R.NO_FILE_NAME, True),
    ("stream name", offer("3.0", "{origin}/files/PKG:hidden"), R.NO_FILE_NAME, True),
    ("trailing dot", offer("3.0", "{origin}/files/PKG."), R.NO_FILE_NAME, True),
]


@pytest.mark.parametrize("answer, code, downloaded", [c[1:] for c in CHECK_CASES],
                         ids=[c[0] for c in CHECK_CASES])
def test_check_and_download_results(wine, service, install, packages, request,
                                    answer, code, downloaded):
    name = package_name(request)
    service.add_file(name, packages["good"])
    text = json.dumps(answer).replace("PKG", name)
    service.answer(browser=json.loads(text))
    result = install.run(*install.args("--version=2.0.0.0"))
    assert result.returncode == code, result.stderr
    requests = service.requests()
    assert requests[0]["path"] == "/update.php?switches&version=2.0.0.0"
    assert (len(requests) == 2) == downloaded, requests
    assert bool(install.installer_record()) == (code == R.OK)
    (temp_dir(wine) / name).unlink(missing_ok=True)


def test_no_service_is_a_failed_check(wine, install):
    # Nothing listens on either site: the probe of the primary fails, the
    # mirror is used without a probe, and the check gets no answer.
    result = install.run(*install.args("--version=2.0"))
    assert result.returncode == R.CHECK_FAILED, result.stderr


def test_the_query_forwards_every_switch_but_the_browser_path(wine, service, install):
    service.answer(browser=offer(None, None))
    result = install.run("--version=2.0", "--Lang=zh-TW", "--portable", "--x-extra=a&b=c",
                         "--qx-testing-update", f"--REAL-EXE-PATH={install.browser_path}",
                         "--64bit", "--empty=")
    assert result.returncode == R.UP_TO_DATE, result.stderr
    (check,) = service.requests()
    assert check["path"] == ("/update.php?switches&64bit&empty&lang=zh-TW&portable"
                             "&qx-testing-update&version=2.0&x-extra=a&b=c")
    assert check["method"] == "GET"
    assert check["headers"]["Accept"] == "*/*"


def test_staged_executable_ends_the_job_before_any_request(wine, service, install):
    (install.app / "new_chrome.exe").write_bytes(b"staged")
    service.answer(browser=offer("3.0", "{origin}/files/x.exe"))
    for extra in ([], ["--portable"]):
        result = install.run(*install.args("--version=2.0", *extra))
        assert result.returncode == R.OK, result.stderr
    assert service.requests() == []


def test_portable_needs_the_browser_to_be_chrome_exe(wine, service, install):
    service.answer(browser=offer("3.0", "{origin}/files/x.exe"))
    other_case = install.browser_path[:-len("chrome.exe")] + "Chrome.exe"
    result = install.run(*install.args("--version=2.0", "--portable", browser_path=other_case))
    assert result.returncode == R.PORTABLE_NOT_CHROME_EXE, result.stderr
    assert service.requests() == []


def test_abort_event_stops_the_installer(wine, service, install, packages, request, tmp_path):
    name = package_name(request)
    service.add_file(name, packages["good"])
    service.answer(browser=offer("3.0", "{origin}/files/" + name))
    browser = FakeBrowser(wine, install, tmp_path / "browser", events=["abort_installer"])
    try:
        result = install.run(*install.args("--version=2.0"))
    finally:
        assert browser.release() == 0
    assert result.returncode == R.ABORTED_BY_BROWSER, result.stderr
    assert install.installer_record() == {}
    # Checked and kept: a later run may install it.
    assert (temp_dir(wine) / name).exists()
    (temp_dir(wine) / name).unlink()


def test_a_package_in_the_way_that_cannot_be_removed(wine, service, install, packages,
                                                    request, tmp_path):
    name = package_name(request)
    service.add_file(name, packages["good"])
    service.answer(browser=offer("3.0", "{origin}/files/" + name))
    in_the_way = temp_dir(wine) / name
    in_the_way.write_bytes(b"held by another program")
    browser = FakeBrowser(wine, install, tmp_path / "browser", open_files=[in_the_way])
    try:
        result = install.run(*install.args("--version=2.0"))
    finally:
        assert browser.release() == 0
    assert result.returncode == R.DOWNLOAD_FILE_BUSY, result.stderr
    assert in_the_way.read_bytes() == b"held by another program"
    in_the_way.unlink()


def test_a_signed_package_windows_cannot_start_is_logged(wine, service, install, request,
                                                         tmp_path):
    # A signed DLL under an .exe name passes the trust check, and
    # CreateProcessW refuses it with ERROR_BAD_EXE_FORMAT (193).
    name = package_name(request)
    signed_dll = sign(wine.build_dir / "support_fixture_dll.dll", tmp_path / "signed.dll",
                      wine.build_dir / "testca")
    service.add_file(name, signed_dll)
    service.answer(browser=offer("3.0", "{origin}/files/" + name))
    result = install.run(*install.args("--version=2.0"))
    assert result.returncode == R.INSTALLER_NOT_STARTED, result.stderr
    (line,) = install.log_lines()
    assert re.match(LOG_LINE + "installer failed  to start last error=c1$", line), line
    assert line.encode() + b"\n" in result.stderr.replace(b"\r\n", b"\n")
    (temp_dir(wine) / name).unlink()


@pytest.mark.parametrize("job, switch, code", [
    ("browser", "--version=2.0", R.NO_TEMP_DIR),
    ("flash", "--pepper-version=2.0", R.NO_TEMP_DIR),
])
def test_no_usable_temporary_directory(wine, service, install, job, switch, code):
    # A TMP of 300 characters: GetTempPathW's answer does not fit the
    # 260-character buffer, so neither job has a temporary directory. Both
    # end before their check.
    long_tmp = "C:\\" + "\\".join(["t" * 49] * 6)
    install.flash_dir.mkdir()
    service.answer(browser=offer("3.0", "{origin}/files/x.exe"),
                   flash=flash_offer("3.0", "{origin}/files/x.exe"))
    result = wine.run("with_environment.exe", f"TMP={long_tmp}", f"TEMP={long_tmp}", "--",
                      wine.windows_path(install.exe), *install.args(switch))
    assert result.returncode == code, result.stderr
    assert service.requests() == []
