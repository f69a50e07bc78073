"""The shipped executable (test build) against a release made by the release
kit and served by Debian's nginx with the kit's configuration on the test
build's sites, https://127.0.0.1 and https://127.0.0.2: each variant is
updated, and a second run, with the version the update brought, is up to
date. With the kit's signed answers, the keyed copy of the updater updates
(a variant without a build is up to date), refuses answers signed with a key
it does not hold and answers that have expired, and updates again once the
kit has re-signed them in the running nginx."""


import http.client
import json
import shutil
import ssl
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import SOURCE_DIR
from job_results import R
from update_rig import FakeBrowser, Installation, temp_dir, temp_windows_path

sys.path.insert(0, str(SOURCE_DIR / "tools"))
import answer_statement  # noqa: E402
import nginx_site  # noqa: E402

# nginx binds the test build's sites: see update_site_ports.
pytestmark = pytest.mark.usefixtures("update_site_ports")

OLD, NEW, TESTING = "1.0.0.0", "2.0.0.0", "2.1.0.0"
PLUGIN_OLD, PLUGIN_NEW = "32.0.0.465", "32.0.0.466"
PACKAGES = "https://127.0.0.1/packages/"


# The site copies kit() made, removed when the session ends.
SITE_COPIES = []


@pytest.fixture(scope="session", autouse=True)
def site_copies():
    yield
    for folder in SITE_COPIES:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="session")
def release(wine, tmp_path_factory) -> Path:
    """Every variant of a release, made and signed (as the pinned test
    publisher) by the release kit from a vendor's build folders."""
    work = tmp_path_factory.mktemp("kit")
    dist = work / "dist"
    installer = dist / "setup.exe"
    dist.mkdir()
    shutil.copyfile(wine.build_dir / "fake_installer.exe", installer)
    folders = {}
    for bits in ("32bit", "64bit"):
        portable = dist / f"portable-{bits}"
        (portable / NEW).mkdir(parents=True)
        # The new chrome.exe: a startable program, other than the installed one.
        shutil.copyfile(wine.build_dir / "fake_installer.exe", portable / "chrome.exe")
        (portable / NEW / "chrome.dll").write_text(f"browser {NEW} {bits}")
        flash = dist / f"flash-{bits}"
        flash.mkdir()
        (flash / "pepflashplayer.dll").write_text(f"plug-in {PLUGIN_NEW} {bits}")
        folders[bits] = (str(portable), str(flash))
    return kit(wine, work, {
        "package_url": "https://127.0.0.1/packages",
        "channels": {
            "stable": {
                "browser": {"version": NEW,
                            "installer": {"32bit": str(installer), "64bit": str(installer)},
                            "portable": {b: folders[b][0] for b in folders}},
                "plugin": {"version": PLUGIN_NEW, **{b: folders[b][1] for b in folders}}},
            "testing": {"browser": {"version": TESTING, "installer": {"64bit": str(installer)}}},
        }})


def kit(wine, work: Path, description: dict, *extra: str) -> Path:
    """The release kit run on `description` into work/release, signed as the
    pinned test publisher, served on the test build's sites."""
    (work / "release.json").write_text(json.dumps(description))
    testca = wine.build_dir / "testca"
    # Served from a copy of site/ where nginx's unprivileged workers read it.
    site_root = nginx_site.readable_folder() / "site"
    SITE_COPIES.append(site_root.parent)
    command = [sys.executable, str(SOURCE_DIR / "tools" / "release_kit.py"),
               "--release", str(work / "release.json"), "--out", str(work / "release"),
               "--site-root", str(site_root),
               "--stub", str(wine.build_dir / "vorn_package_stub.exe"),
               "--cert", str(testca / "codesign.pem"), "--key", str(testca / "codesign.key"),
               "--tls-cert", str(testca / "server.pem"), "--tls-key", str(testca / "server.key")]
    for site in ("127.0.0.1", "127.0.0.2"):
        command += ["--listen", f"{site}:443", "--server-name", site]
    command += extra
    made = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert made.returncode == 0, made.stderr
    nginx_site.deploy(work / "release" / "site", site_root)
    return work / "release"


class Service:
    """nginx with the kit's configuration, for one test."""

    def __init__(self, release: Path, run_dir: Path):
        self.run_dir = run_dir
        checked = nginx_site.check(release / "nginx" / "vorn-update.conf", run_dir / "check")
        assert checked.returncode == 0, checked.stderr
        nginx_site.start(release / "nginx" / "vorn-update.conf", run_dir)

    def requests(self, count: int) -> list:
        """(method, URI, status, bytes sent) of every request logged, once
        at least `count` are (or after a bound, for the caller's asserts):
        nginx writes a request's line after it has sent the response, so
        the updater can be done before its last request is logged."""
        log = self.run_dir / "access.log"
        end = time.monotonic() + 30
        while True:
            lines = log.read_text().splitlines() if log.exists() else []
            if len(lines) >= count or time.monotonic() > end:
                return [tuple(line.split(" ")[:4]) for line in lines]
            time.sleep(0.02)

    def stop(self):
        nginx_site.stop(self.run_dir)


@pytest.fixture
def service(release, tmp_path):
    started = Service(release, tmp_path / "nginx")
    yield started
    started.stop()


@pytest.fixture
def install(wine, tmp_path) -> Installation:
    made = Installation(wine, tmp_path / "install", wine.build_dir / "fake_browser.exe")
    (made.app / OLD).mkdir()
    (made.app / OLD / "chrome.dll").write_text(f"browser {OLD}")
    made.flash_dir.mkdir()
    (made.flash_dir / "pepflashplayer.dll").write_text(f"plug-in {PLUGIN_OLD}")
    return made


def size_of(release: Path, name: str) -> str:
    return str((release / "packages" / name).stat().st_size)


def downloaded(wine, name: str) -> Path:
    """The package in the prefix's temporary directory, removed after the
    test (runs share the directory)."""
    return temp_dir(wine) / name


INSTALLER_CASES = [
    # switches beside the version, package, query
    ((), f"vorn-browser-{NEW}-installer-32bit-stable.exe", NEW,
     f"/update.php?switches&version={OLD}"),
    (("--64bit", "--lang=de"), f"vorn-browser-{NEW}-installer-64bit-stable.exe", NEW,
     f"/update.php?switches&64bit&lang=de&version={OLD}"),
    (("--64bit", "--qx-testing-update"), f"vorn-browser-{TESTING}-installer-64bit-testing.exe",
     TESTING, f"/update.php?switches&64bit&qx-testing-update&version={OLD}"),
]


@pytest.mark.parametrize("switches,package,version,query", INSTALLER_CASES,
                         ids=["32-bit", "64-bit", "testing channel"])
def test_normal_installation_runs_the_kits_installer(wine, release, service, install,
                                                    switches, package, version, query):
    result = install.run(*install.args(f"--version={OLD}", *switches))
    assert result.returncode == R.OK, result.stderr
    record = install.installer_record()
    assert record["command-line"] == f'"{temp_windows_path(wine, package)}" --qx-auto-update'
    assert record["upgrade-mutex"] == "1"
    assert service.requests(2) == [("GET", query, "200", "0"),
                                   ("GET", "/packages/" + package, "200", size_of(release, package))]
    downloaded(wine, package).unlink()

    again = install.run(*install.args(f"--version={version}", *switches))
    assert again.returncode == R.UP_TO_DATE, again.stderr
    assert service.requests(3)[2:] == [("GET", query.replace(OLD, version), "200", "0")]
    assert install.log_lines() == []


@pytest.mark.parametrize("bits", ["32bit", "64bit"])
def test_portable_installation_without_the_browser_running(wine, release, service, install,
                                                           bits):
    package = f"vorn-browser-{NEW}-portable-{bits}-stable.exe"
    switches = ["--portable"] + (["--64bit"] if bits == "64bit" else [])
    result = install.run(*install.args(f"--version={OLD}", *switches))
    assert result.returncode == R.OK, result.stderr
    new_chrome = (wine.build_dir / "fake_installer.exe").read_bytes()
    assert (install.app / "chrome.exe").read_bytes() == new_chrome
    assert (install.app / "old_chrome.exe").read_bytes() == install.chrome_bytes
    assert (install.app / NEW / "chrome.dll").read_text() == f"browser {NEW} {bits}"
    assert (install.app / OLD / "chrome.dll").is_file()  # the running build's folder stays
    assert not (install.app / "new_chrome.exe").exists()
    assert [r[1] for r in service.requests(2)] == [
        "/update.php?switches&" + ("64bit&" if bits == "64bit" else "") +
        f"portable&version={OLD}", "/packages/" + package]
    downloaded(wine, package).unlink()

    again = install.run(*install.args(f"--version={NEW}", *switches))
    assert again.returncode == R.UP_TO_DATE, again.stderr
    assert len(service.requests(3)) == 3
    # The next portable update removes the version folders older than the
    # running build; this run found nothing newer and changed nothing.
    assert (install.app / OLD).is_dir()
    assert install.log_lines() == []


def test_portable_installation_with_the_browser_running(wine, release, service, install,
                                                        tmp_path):
    package = f"vorn-browser-{NEW}-portable-64bit-stable.exe"
    switches = ["--portable", "--64bit"]
    browser = FakeBrowser(wine, install, tmp_path / "browser", events=("running",))
    try:
        result = install.run(*install.args(f"--version={OLD}", *switches))
    finally:
        assert browser.release() == 0
    assert result.returncode == R.OK, result.stderr
    # The running browser's chrome.exe is left alone; the new one waits
    # beside it, the new build's folder is in place.
    assert (install.app / "chrome.exe").read_bytes() == install.chrome_bytes
    staged = install.app / "new_chrome.exe"
    assert staged.read_bytes() == (wine.build_dir / "fake_installer.exe").read_bytes()
    assert (install.app / NEW / "chrome.dll").read_text() == f"browser {NEW} 64bit"
    assert not (install.app / "old_chrome.exe").exists()
    downloaded(wine, package).unlink()

    # The browser takes the staged executable over at its next start.
    staged.replace(install.app / "chrome.exe")
    again = install.run(*install.args(f"--version={NEW}", *switches))
    assert again.returncode == R.UP_TO_DATE, again.stderr
    assert [r[1] for r in service.requests(3)] == [
        f"/update.php?switches&64bit&portable&version={OLD}", "/packages/" + package,
        f"/update.php?switches&64bit&portable&version={NEW}"]
    assert install.log_lines() == []


@pytest.mark.parametrize("bits", ["32bit", "64bit"])
def test_plugin_update(wine, release, service, install, bits):
    package = f"pepper-flash-{PLUGIN_NEW}-{bits}-stable.exe"
    switches = ["--64bit"] if bits == "64bit" else []
    result = install.run(*install.args(f"--pepper-version={PLUGIN_OLD}", *switches))
    assert result.returncode == R.OK, result.stderr
    assert (install.flash_dir / "pepflashplayer.dll").read_text() == \
        f"plug-in {PLUGIN_NEW} {bits}"
    old_dir = install.updater_dir / "PepperFlash_old"
    assert (old_dir / "pepflashplayer.dll").read_text() == f"plug-in {PLUGIN_OLD}"
    assert not (install.updater_dir / "PepperFlash_new").exists()
    query = f"/update_pepper.php?switches&pepper-version={PLUGIN_OLD}" + \
        ("&64bit" if bits == "64bit" else "")
    assert service.requests(2) == [("GET", query, "200", "0"),
                                   ("GET", "/packages/" + package, "200", size_of(release, package))]
    downloaded(wine, package).unlink()

    again = install.run(*install.args(f"--pepper-version={PLUGIN_NEW}", *switches))
    assert again.returncode == R.UP_TO_DATE, again.stderr
    assert service.requests(3)[2:] == [("GET", query.replace(PLUGIN_OLD, PLUGIN_NEW), "200", "0")]
    assert not old_dir.exists()  # the next run clears the old plug-in folder
    assert install.log_lines() == []


def test_nginx_serves_the_rest_of_an_interrupted_download(wine, release, service, install):
    # The first half of the package left by an earlier run, with its record
    # as the updater writes it: nginx's ETag of the file ("mtime-size" in
    # hex), the URL and the whole length.
    package = f"vorn-browser-{NEW}-installer-64bit-stable.exe"
    served = release / "site" / "packages" / package
    whole = served.read_bytes()
    half = len(whole) // 2
    etag = '"%x-%x"' % (int(served.stat().st_mtime), len(whole))
    partial = temp_dir(wine) / "vorn_browser_download.partial"
    record = partial.with_name(partial.name + ".info")
    partial.write_bytes(whole[:half])
    record.write_text(f"vorn-partial-body 1\nurl={PACKAGES}{package}\nvalidator={etag}\n"
                      f"length={len(whole)}\n")
    try:
        result = install.run(*install.args(f"--version={OLD}", "--64bit"))
        assert result.returncode == 0, result.stderr
        assert service.requests(2)[1] == ("GET", "/packages/" + package, "206",
                                         str(len(whole) - half))
        assert downloaded(wine, package).read_bytes() == whole
        assert not partial.exists() and not record.exists()
    finally:
        for path in (partial, record, downloaded(wine, package)):
            path.unlink(missing_ok=True)


# --- signed answers: the keyed copy of the updater against the kit's nginx ---


@pytest.fixture(scope="session")
def answer_keys(wine, tmp_path_factory) -> dict:
    """The private key whose public key the keyed copy of the updater holds
    (made at configure time in the build tree), and one it does not hold."""
    other = tmp_path_factory.mktemp("answer-keys") / "other.key"
    other.write_bytes(answer_statement.private_key_pem(answer_statement.generate_private_key()))
    return {"built": wine.build_dir / "answer_keys" / "current.key", "other": other}


def signed_description(work: Path, wine) -> dict:
    """A release of the 64-bit portable browser and the 64-bit plug-in only:
    the 32-bit installer variant has no build (its answer: the signed empty
    statement)."""
    portable, flash = work / "dist" / "portable", work / "dist" / "flash"
    (portable / NEW).mkdir(parents=True)
    shutil.copyfile(wine.build_dir / "fake_installer.exe", portable / "chrome.exe")
    (portable / NEW / "chrome.dll").write_text(f"browser {NEW} signed")
    flash.mkdir()
    (flash / "pepflashplayer.dll").write_text(f"plug-in {PLUGIN_NEW} signed")
    return {"package_url": "https://127.0.0.1/packages",
            "channels": {"stable": {
                "browser": {"version": NEW, "portable": {"64bit": str(portable)}},
                "plugin": {"version": PLUGIN_NEW, "64bit": str(flash)}}}}


def signed_release(wine, work: Path, key: Path, *extra: str) -> Path:
    work.mkdir(parents=True, exist_ok=True)
    return kit(wine, work, signed_description(work, wine), "--answer-key", str(key), *extra)


@pytest.fixture(scope="session")
def release_signed(wine, tmp_path_factory, answer_keys) -> Path:
    return signed_release(wine, tmp_path_factory.mktemp("kit-signed"), answer_keys["built"])


@pytest.fixture(scope="session")
def release_signed_by_other(wine, tmp_path_factory, answer_keys) -> Path:
    return signed_release(wine, tmp_path_factory.mktemp("kit-other-key"), answer_keys["other"])


@pytest.fixture
def keyed(install) -> Installation:
    """The installation with the keyed copy of the updater as its updater."""
    shutil.copy2(install.wine.build_dir / "vorn_updater_signed.exe", install.exe)
    return install


PORTABLE_64 = f"vorn-browser-{NEW}-portable-64bit-stable.exe"
PLUGIN_64 = f"pepper-flash-{PLUGIN_NEW}-64bit-stable.exe"
# (case, switches, query, package downloaded, result with the built key,
# result with another key)
SIGNED_CASES = [
    ("portable 64-bit", (f"--version={OLD}", "--portable", "--64bit"),
     f"/update.php?switches&64bit&portable&version={OLD}", PORTABLE_64, R.OK,
     R.ANSWER_REFUSED),
    ("plug-in 64-bit", (f"--pepper-version={PLUGIN_OLD}", "--64bit"),
     f"/update_pepper.php?switches&pepper-version={PLUGIN_OLD}&64bit", PLUGIN_64, R.OK,
     R.FLASH_ANSWER_REFUSED),
    ("installer 32-bit without a build", (f"--version={OLD}",),
     f"/update.php?switches&version={OLD}", None, R.UP_TO_DATE, R.ANSWER_REFUSED),
]


def run_served(release: Path, install: Installation, tmp_path: Path, switches) -> tuple:
    """One run of the installation's updater against nginx serving `release`:
    the run, and the requests nginx saw."""
    service = Service(release, tmp_path / "nginx")
    try:
        run = install.run(*install.args(*switches))
    finally:
        service.stop()
    return run, service.requests(0)  # stopped: every request is logged


@pytest.mark.parametrize("switches,query,package,result",
                         [c[1:5] for c in SIGNED_CASES], ids=[c[0] for c in SIGNED_CASES])
def test_keyed_updater_follows_the_kits_signed_answers(wine, release_signed, keyed, tmp_path,
                                                      switches, query, package, result):
    run, requests = run_served(release_signed, keyed, tmp_path, switches)
    assert run.returncode == result, run.stderr
    expected = [("GET", query, "200", "0")]
    if package:
        expected.append(("GET", "/packages/" + package, "200",
                         size_of(release_signed, package)))
        downloaded(wine, package).unlink()
    assert requests == expected
    assert keyed.log_lines() == []
    if package == PORTABLE_64:
        assert (keyed.app / NEW / "chrome.dll").read_text() == f"browser {NEW} signed"
    if package == PLUGIN_64:
        assert (keyed.flash_dir / "pepflashplayer.dll").read_text() == \
            f"plug-in {PLUGIN_NEW} signed"


@pytest.mark.parametrize("switches,query,refused",
                         [(c[1], c[2], c[5]) for c in SIGNED_CASES],
                         ids=[c[0] for c in SIGNED_CASES])
def test_keyed_updater_refuses_answers_the_kit_signed_with_another_key(
        wine, release_signed_by_other, keyed, tmp_path, switches, query, refused):
    run, requests = run_served(release_signed_by_other, keyed, tmp_path, switches)
    assert run.returncode == refused, run.stderr
    assert requests == [("GET", query, "200", "0")]  # nothing downloaded
    assert len(keyed.log_lines()) == 1 and "answer refused" in keyed.log_lines()[0], \
        keyed.log_lines()
    assert not keyed.installer_record()
    assert not (keyed.app / NEW).exists()


# The test's own look at the served answer, told apart from the updater's checks.
PROBE = "/update.php?switches&64bit&portable&probe"


def served_answer(testca: Path, query: str = PROBE) -> answer_statement.Statement:
    """The statement the running service signs for a browser check (unverified)."""
    context = ssl.create_default_context(cafile=str(testca / "ca.pem"))
    connection = http.client.HTTPSConnection("127.0.0.1", 443, context=context, timeout=10)
    connection.request("GET", query)
    response = connection.getresponse()
    response.read()
    connection.close()
    return answer_statement.Statement.from_bytes(
        answer_statement.split_header(response.getheader("Vorn-Answer"))[1])


def test_expired_answers_are_refused_until_the_kit_resigns_them(wine, answer_keys, keyed,
                                                                tmp_path):
    release = signed_release(wine, tmp_path / "kit", answer_keys["built"],
                             "--answer-validity", "1")
    switches = (f"--version={OLD}", "--portable", "--64bit")
    query = f"/update.php?switches&64bit&portable&version={OLD}"
    service = Service(release, tmp_path / "nginx")
    try:
        expires = served_answer(wine.build_dir / "testca").expires
        while time.time() <= expires + 1:
            time.sleep(0.2)
        frozen = keyed.run(*keyed.args(*switches))
        assert frozen.returncode == R.ANSWER_REFUSED, frozen.stderr
        assert [r[1] for r in service.requests(2) if r[1] != PROBE] == [query]

        resigned = subprocess.run(
            [sys.executable, str(SOURCE_DIR / "tools" / "release_kit.py"), "resign",
             "--out", str(release), "--answer-key", str(answer_keys["built"]),
             "--reload-pid-file", str(service.run_dir / "nginx.pid")],
            capture_output=True, text=True, timeout=120)
        assert resigned.returncode == 0, resigned.stderr
        # New workers take the re-signed configuration over from the old ones.
        deadline = time.monotonic() + 15
        while served_answer(wine.build_dir / "testca").expires <= expires and \
                time.monotonic() < deadline:
            time.sleep(0.1)
        updated = keyed.run(*keyed.args(*switches))
    finally:
        service.stop()
    assert updated.returncode == R.OK, updated.stderr
    assert [r[1] for r in service.requests(0) if r[1] != PROBE] == \
        [query, query, "/packages/" + PORTABLE_64]
    assert (keyed.app / NEW / "chrome.dll").read_text() == f"browser {NEW} signed"
    downloaded(wine, PORTABLE_64).unlink()
