"""Where the shipped program stops trusting what a server says, under Wine
against the local service: a server's question for the user's logon, an
answer to a resume range that is not the rest, a check answer that never
ends, and a package location that is not HTTPS."""

import json
import os
import pwd
import socket
import threading
import time

import pytest

from job_results import R
from update_rig import flash_offer, offer, sign, temp_dir

pytestmark = pytest.mark.usefixtures("update_site_ports")


def test_a_407_from_the_site_itself_gets_no_credentials(wine, service, install):
    # No proxy anywhere: the site asks as a proxy would, for the schemes
    # that carry the logged-on user's own logon.
    service.answer(browser={"status": 407, "raw_headers": [
        "Proxy-Authenticate: Negotiate", "Proxy-Authenticate: NTLM"]})
    result = install.run(*install.args("--version=2.0.0.0"))
    assert result.returncode == R.BAD_STATUS, result
    # Answered, the request would go again (under Wine without a
    # Proxy-Authorization line: Wine's NTLM needs a helper this machine
    # lacks; on Windows it carries the user's NTLM exchange).
    checks = [r for r in service.requests() if r["path"].startswith("/update.php")]
    assert len(checks) == 1, checks
    assert not any("Proxy-Authorization" in r["headers"] or "Authorization" in r["headers"]
                   for r in service.requests())


@pytest.fixture(scope="session")
def small_installer(wine, tmp_path_factory):
    return sign(wine.build_dir / "fake_installer.exe",
                tmp_path_factory.mktemp("trust") / "small.exe", wine.build_dir / "testca")


def serve_ranged(service, name: str, package, **control):
    """The package under /ranged/<name>, answered as `control` says
    (tools/update_service.py), and the check offering it."""
    service.add_file(name, package)
    control_file = service.files / (name + ".serve.json")
    control_file.write_text(json.dumps(control))
    stamp = time.time_ns()  # the service tells a changed control file by its time
    os.utime(control_file, ns=(stamp, stamp))
    service.answer(browser=offer("2.0.0.1", "{origin}/ranged/" + name))


def test_a_416_to_the_resume_range_starts_again_from_zero(wine, service, install,
                                                         small_installer):
    name = "vorn_trust_416.exe"
    size = small_installer.stat().st_size
    half = size // 2
    # The first body breaks off at half; the range asked for next is
    # refused with 416 and a text body.
    serve_ranged(service, name, small_installer, etag="r416", cut_at=half, cut_once=True,
                 range_status=416)
    result = install.run(*install.args("--version=2.0.0.0"))
    assert result.returncode == R.OK, (result.stderr, service.requests())
    ranges = [r["headers"].get("Range") for r in service.requests()
              if r["path"] == "/ranged/" + name]
    assert ranges == [None, f"bytes={half}-", None]
    saved = temp_dir(wine) / name
    assert saved.read_bytes() == small_installer.read_bytes()
    assert install.installer_record()["upgrade-mutex"] == "1"
    saved.unlink()


@pytest.mark.parametrize("mode", ["chunked", "close", "length"])
def test_a_check_answer_with_a_100_mib_body_is_not_read_past_64_kib(wine, service, install,
                                                                   tmp_path, mode):
    sent_file = tmp_path / "sent"
    answer = offer("2.0.0.1", "{origin}/files/never.exe")
    answer.update(body_size=100 << 20, body_mode=mode, sent_file=str(sent_file))
    service.answer(browser=answer)
    started = time.monotonic()
    result = install.run(*install.args("--version=2.0.0.0"))
    seconds = time.monotonic() - started
    # The service stops writing once the updater has closed the connection.
    end = time.monotonic() + 30
    while not sent_file.exists() and time.monotonic() < end:
        time.sleep(0.1)
    sent = int(sent_file.read_text())
    print(f"\n100 MiB check body ({mode}): the job ended after {seconds:.1f} s, "
          f"the service got {sent} body bytes out")
    # Not answered: the check failed, and nothing was downloaded.
    assert result.returncode == R.CHECK_FAILED, result
    assert [r["path"] for r in service.requests()] == [
        r["path"] for r in service.requests() if r["path"].startswith("/update.php")]
    assert len(service.requests()) == 1
    # What left the service before the updater went away: the 64 KiB and
    # what the sockets' buffers held, nowhere near the body.
    assert sent < 16 << 20
    assert seconds < 30


class PlainListener:
    """A plain-HTTP port on loopback that only counts the connections it is
    offered, each closed at once."""

    def __init__(self, address="127.0.0.5"):
        self.socket = socket.socket()
        self.socket.bind((address, 0))
        self.socket.listen(8)
        self.socket.settimeout(0.2)
        self.origin = "http://%s:%d" % self.socket.getsockname()
        self.connections = 0
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while self.running:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                continue
            self.connections += 1
            connection.close()

    def close(self):
        self.running = False
        self.thread.join()
        self.socket.close()


@pytest.fixture
def plain_http():
    listener = PlainListener()
    yield listener
    listener.close()


@pytest.mark.parametrize("job", ["browser", "flash"])
def test_an_http_location_is_refused_with_nothing_requested(wine, service, install, plain_http,
                                                           job):
    location = plain_http.origin + "/files/vorn_plain.exe"
    if job == "browser":
        service.answer(browser=offer("2.0.0.1", location))
        result = install.run(*install.args("--version=2.0.0.0"))
        assert result.returncode == R.NO_LOCATION, result
    else:
        install.flash_dir.mkdir()
        service.answer(flash=flash_offer("33.0.0.1", location))
        result = install.run(*install.args("--pepper-version=32.0.0.1"))
        assert result.returncode == R.FLASH_NO_LOCATION, result
    assert plain_http.connections == 0
    assert all(r["path"].startswith(("/update.php", "/update_pepper.php"))
               for r in service.requests()), service.requests()


def test_a_download_redirected_to_http_is_not_followed(wine, service, install, plain_http):
    target = plain_http.origin + "/files/vorn_plain.exe"
    service.answer(browser=offer("2.0.0.1", "{origin}/redirect/302?to=" + target))
    result = install.run(*install.args("--version=2.0.0.0"))
    # WinHTTP's default redirect policy leaves HTTPS only for HTTPS. Wine
    # then fails the request (24); Windows, by its documentation, hands back
    # the redirect answer itself, which is no package (26).
    assert plain_http.connections == 0
    assert result.returncode in (R.DOWNLOAD_FAILED, R.UNTRUSTED), result


@pytest.mark.skipif(os.geteuid() != 0, reason="hands the kept files to another user (root only)")
def test_kept_bytes_of_another_user_are_not_continued(wine, service, install, small_installer):
    name = "vorn_trust_owner.exe"
    partial = [temp_dir(wine) / "vorn_browser_download.partial",
               temp_dir(wine) / "vorn_browser_download.partial.info"]
    half = small_installer.stat().st_size // 2
    # A first run whose line goes down at half keeps the first half and its
    # record.
    serve_ranged(service, name, small_installer, etag="own-1", cut_at=half, down_after_cut=True)
    assert install.run(*install.args("--version=2.0.0.0")).returncode == R.DOWNLOAD_FAILED
    assert all(path.exists() for path in partial)
    # Another user's now (Wine reads a file of another Unix user as owned by
    # S-1-5-7, not by the updater's user; it keeps no owner of its own).
    for path in partial:
        os.chown(path, pwd.getpwnam("nobody").pw_uid, -1)
    serve_ranged(service, name, small_installer, etag="own-1")
    result = install.run(*install.args("--version=2.0.0.0"))
    assert result.returncode == R.OK, (result.stderr, service.requests())
    ranges = [r["headers"].get("Range") for r in service.requests()
              if r["path"] == "/ranged/" + name]
    assert ranges[3:] == [None]
    saved = temp_dir(wine) / name
    assert saved.read_bytes() == small_installer.read_bytes()
    assert not any(path.exists() for path in partial)
    saved.unlink()
