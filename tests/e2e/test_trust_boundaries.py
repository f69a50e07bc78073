"""Where the shipped program stops trusting what a server says, under Wine
against the local service: a server's question for the user's logon, an
answer to a resume range that is not the rest, a check answer that never
ends, and a package location that is not HTTPS."""

import json
import os
import time

import pytest

from job_results import R
from update_rig import offer, sign, temp_dir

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
