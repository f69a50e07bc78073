"""The machine's WinHTTP proxy (the setting `netsh winhttp set proxy` writes)
carries the browser job's check and its download, through a real forward
proxy: Debian's squid on loopback. Squid's access log shows a tunnel to each
site, and the update service sees both requests arrive from squid's own
outgoing address, not from the updater.

Under Wine this is the one proxy path that reaches the network: the session
opened with the default proxy reads the machine's setting (the
WinHttpSettings value), while a proxy set on a request handle, which the
proxy recovery and the 407 answer rely on, is accepted and then ignored
(the recovery and the 407 answer are shown through the scripted WinHTTP
table of http_request_test instead). The site probe before the check goes
out directly, by design, on Windows as here."""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse
from pathlib import Path

import pytest

import nginx_site

from job_results import R
from update_rig import offer, sign, temp_dir

# /usr/sbin is not on every user's path.
SQUID = shutil.which("squid") or "/usr/sbin/squid"
pytestmark = [pytest.mark.usefixtures("update_site_ports"),
              pytest.mark.skipif(not Path(SQUID).exists(),
                                 reason="squid is not installed (tools/install-deps.sh)")]
PROXY_ADDRESS = "127.0.0.6"
# Squid connects to the sites from here, so the service can tell a request
# that came through the proxy from one the updater sent itself.
OUTGOING_ADDRESS = "127.0.0.7"
SETTINGS_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
SETTINGS_VALUE = "WinHttpSettings"

SQUID_CONF = """\
http_port {address}:{port}
tcp_outgoing_address {outgoing}
pid_filename {folder}/squid.pid
access_log stdio:{folder}/access.log
cache_log {folder}/cache.log
cache_store_log none
coredump_dir {folder}
cache deny all
cache_mem 8 MB
pinger_enable off
netdb_filename none
logfile_rotate 0
shutdown_lifetime 0 seconds
acl loopback src 127.0.0.0/8
http_access allow loopback
http_access deny all
"""


def free_port(address: str) -> int:
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


def _end_with_parent():
    """In the child before squid starts: squid (kept in the foreground)
    ends with the test process, even one that is killed."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Squid:
    """squid in the foreground (-N) with a configuration of its own; its
    folder belongs to the user squid runs as (root hands over to "proxy")."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.port = free_port(PROXY_ADDRESS)
        self.conf = folder / "squid.conf"
        self.conf.write_text(SQUID_CONF.format(address=PROXY_ADDRESS, port=self.port,
                                               outgoing=OUTGOING_ADDRESS, folder=folder))
        if nginx_site.can_switch_to("proxy", "proxy"):
            shutil.chown(folder, user="proxy")
        self.process = subprocess.Popen([SQUID, "-N", "-f", str(self.conf)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=_end_with_parent)
        # Ready once it says it accepts connections (a test connection would
        # add a line to the access log).
        end = time.monotonic() + 30
        while "Accepting HTTP Socket connections" not in self._cache_log():
            assert self.process.poll() is None, self._failure()
            assert time.monotonic() < end, self._failure()
            time.sleep(0.05)

    @property
    def server(self) -> str:
        return f"{PROXY_ADDRESS}:{self.port}"

    def _cache_log(self) -> str:
        log = self.folder / "cache.log"
        return log.read_text(errors="replace") if log.exists() else ""

    def _failure(self) -> str:
        return "squid did not start: " + self._cache_log()

    def access_lines(self, count: int, seconds: float = 30) -> list:
        """The access log once it holds `count` lines (squid writes a tunnel's
        line when the tunnel closes), or what it holds at the bound."""
        log = self.folder / "access.log"
        end = time.monotonic() + seconds
        while True:
            lines = log.read_text().splitlines() if log.exists() else []
            if len(lines) >= count or time.monotonic() > end:
                return lines
            time.sleep(0.1)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def squid():
    # Not below tmp_path: pytest's folders are private to this user, and
    # squid run by root works as the "proxy" user.
    folder = Path(tempfile.mkdtemp(prefix="vorn-squid-"))
    proxy = Squid(folder)
    yield proxy
    proxy.stop()
    shutil.rmtree(folder, ignore_errors=True)


def origin_form(target: str) -> str:
    """A request target without scheme and host: inside the proxy's tunnel
    Wine sends the absolute form (https://host:port/path), where Windows
    sends the path alone."""
    split = urllib.parse.urlsplit(target)
    return split.path + ("?" + split.query if split.query else "")


def winhttp_settings(proxy: str, bypass: str = "") -> str:
    """The value `netsh winhttp set proxy` writes: a header (0x18, a change
    counter, flags 3 = direct and named proxy), then counted proxy and bypass
    lists."""
    def counted(text):
        return len(text).to_bytes(4, "little") + text.encode("ascii")
    header = b"".join(v.to_bytes(4, "little") for v in (0x18, 0, 3))
    return (header + counted(proxy) + counted(bypass)).hex()


@pytest.fixture
def machine_proxy(wine, squid):
    """The prefix's machine-wide WinHTTP proxy names squid for one test.
    Taken away afterwards (and before, should a killed run have left it)."""
    wine.reg("delete", SETTINGS_KEY, "/v", SETTINGS_VALUE, "/f")
    assert wine.reg("add", SETTINGS_KEY, "/v", SETTINGS_VALUE, "/t", "REG_BINARY",
               "/d", winhttp_settings(squid.server), "/f") == 0
    try:
        yield squid
    finally:
        assert wine.reg("delete", SETTINGS_KEY, "/v", SETTINGS_VALUE, "/f") == 0


def test_check_and_download_go_through_the_machines_proxy(wine, service, install, machine_proxy,
                                                         tmp_path):
    name = "vorn_setup_through_proxy.exe"
    package = sign(wine.build_dir / "fake_installer.exe", tmp_path / name,
                   wine.build_dir / "testca")
    service.add_file(name, package)
    service.answer(browser=offer("2.0.0.1", "{origin}/files/" + name))
    result = install.run(*install.args("--version=2.0.0.0"))
    assert result.returncode == R.OK, result.stderr
    assert install.installer_record()["command-line"].endswith('" --qx-auto-update')
    check, download = service.requests()
    assert origin_form(check["path"]) == "/update.php?switches&version=2.0.0.0"
    assert origin_form(download["path"]) == "/files/" + name
    assert check["client"] == download["client"] == OUTGOING_ADDRESS
    # Through HTTPS a proxy sees tunnels only: the one to the check's site
    # carried the check and the whole package. (Wine keeps one tunnel per
    # proxy: a request to the other site went through the same tunnel when
    # tried, so the package is on the check's site here.)
    tunnels = [line.split() for line in machine_proxy.access_lines(1) if " CONNECT " in line]
    assert [(t[3], t[6]) for t in tunnels] == [
        ("TCP_TUNNEL/200", f"127.0.0.1:{service.ports['127.0.0.1']}")], tunnels
    assert int(tunnels[0][4]) > package.stat().st_size
    (temp_dir(wine) / name).unlink()
