"""End-to-end harness: runs the shipped vorn_updater.exe under this build
tree's Wine prefix (created and served by the CTest "wineprefix" fixture)
and reads its real exit code through winerun.exe."""

import fcntl
import json
import os
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

BUILD_DIR = Path(os.environ.get("VORN_BUILD_DIR", "build/win64-test")).resolve()
SOURCE_DIR = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).parents[2])).resolve()
WINE_RUN = SOURCE_DIR / "cmake" / "wine-run.sh"
# The project's Python tools, among them job_results (the updater's result
# and exit codes by name: from job_results import R).
if str(SOURCE_DIR / "tools") not in sys.path:
    sys.path.insert(0, str(SOURCE_DIR / "tools"))



class Wine:
    """Starts Windows programs of the build tree under Wine."""

    def __init__(self, build_dir: Path):
        self.build_dir = build_dir
        self.prefix = build_dir / "wineprefix"

    def env(self, display: bool = False, extra=None) -> dict:
        env = dict(os.environ, VORN_BUILD_DIR=str(self.build_dir))
        env["VORN_WINE_DISPLAY"] = "1" if display else "0"
        env.update(extra or {})
        return env

    def command(self, program: str, *args: str) -> list:
        exe = self.build_dir / program
        return [str(WINE_RUN), str(self.build_dir / "winerun.exe"), str(exe), *args]

    def run(self, program: str, *args: str, display: bool = False, timeout: float = 120,
            cwd=None, env=None) -> subprocess.CompletedProcess:
        """Runs a program to its end; the result's returncode is the Windows
        exit code (its low byte), a crash shows as a non-zero code. `env`
        adds variables, which Wine passes on to the Windows process."""
        return subprocess.run(self.command(program, *args), env=self.env(display, env),
                              cwd=cwd or self.build_dir, capture_output=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def start(self, program: str, *args: str, display: bool = False,
              cwd=None, env=None) -> subprocess.Popen:
        """Starts a program and returns at once; wait() gives its exit code."""
        return subprocess.Popen(self.command(program, *args), env=self.env(display, env),
                                cwd=cwd or self.build_dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def windows_path(self, unix_path: Path) -> str:
        """The Z: drive path under which Wine sees a host path."""
        return "Z:" + str(Path(unix_path).resolve()).replace("/", "\\")

    def driver(self, verb: str, caption: str, *args: str, timeout: float = 60):
        """Runs dialog_driver against a window of the visible mode; returns
        the parsed JSON for dump and messagebox, else the completed process."""
        escaped = caption.encode("ascii", "backslashreplace").decode("ascii")
        result = self.run("dialog_driver.exe", verb, escaped, *args, display=True,
                          timeout=timeout)
        if verb in ("dump", "messagebox"):
            assert result.returncode == 0, (verb, caption, result.stderr)
            return json.loads(result.stdout.decode("utf-8"))
        return result

    def wait_dump(self, caption: str, done, timeout: float = 20) -> dict:
        """The window's contents once `done(dump)` holds (or at the time-out,
        for the caller's asserts to report)."""
        end = time.monotonic() + timeout
        while True:
            dump = self.driver("dump", caption)
            if done(dump) or time.monotonic() > end:
                return dump
            time.sleep(0.1)

    @staticmethod
    def wait_exit(process: subprocess.Popen, timeout: float = 30) -> int:
        """The exit code of a started program; fails the test (and kills the
        program) when it does not end in time."""
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            pytest.fail(f"no exit within {timeout} s")


class SiteListener:
    """A TCP listener on <address>:443, one of the test build's update sites
    (https://127.0.0.1 primary, https://127.0.0.2 mirror). Records every
    connection and the first bytes the client sent, if any, within
    `read_for` seconds."""

    def __init__(self, address: str, read_for: float = 0.3):
        self.address = address
        self.connections = []  # (client port, first bytes)
        self._read_for = read_for
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._socket.bind((address, 443))
        self._socket.listen(16)
        self._socket.settimeout(0.05)
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    def _accept_loop(self):
        while not self._done.is_set():
            try:
                client, peer = self._socket.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            client.settimeout(self._read_for)
            try:
                data = client.recv(64)
            except (socket.timeout, OSError):
                data = None
            client.close()
            self.connections.append((peer[1], data))

    def count(self, settle: float = 0.5) -> int:
        """Connections so far, after giving one in flight time to land."""
        time.sleep(settle)
        return len(self.connections)

    def close(self):
        self._done.set()
        self._thread.join()
        self._socket.close()


@pytest.fixture
def update_site_ports():
    """Holds the machine-wide lock of ports 127.0.0.1:443 and 127.0.0.2:443
    for one test. Every run of the test build's updater probes one of them,
    and the ports are shared by all build trees on the machine: without the
    lock a run in another tree could connect to this test's listener, or
    hold the port. (CTest's RESOURCE_LOCK covers one ctest run only.)"""
    # A POSIX lock, not flock: Wine maps LockFileEx onto POSIX locks, so the
    # Windows tests that bind the ports (worker_win_test) take the same lock.
    with open("/tmp/vorn-update-site-ports.lock", "a") as lock:
        fcntl.lockf(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.lockf(lock, fcntl.LOCK_UN)


@pytest.fixture
def site_listeners(update_site_ports):
    """Starts listeners on demand: site_listeners("127.0.0.1"); all are
    closed after the test."""
    started = []

    def start(address: str) -> SiteListener:
        listener = SiteListener(address)
        started.append(listener)
        return listener

    yield start
    for listener in started:
        listener.close()


@pytest.fixture(scope="session")
def wine() -> Wine:
    if not (BUILD_DIR / "vorn_updater.exe").exists():
        pytest.fail(f"no vorn_updater.exe in {BUILD_DIR}")
    if not (BUILD_DIR / "wineprefix" / ".vorn-ready").exists():
        pytest.fail("the Wine prefix is not set up; run through ctest")
    return Wine(BUILD_DIR)


@pytest.fixture(scope="session")
def display(wine) -> Wine:
    """The Wine harness once new processes get a window on the test display.
    Wine picks a process's display driver once; the prefix set-up starts the
    desktop with the test display, and this check (a real window, from a new
    process) makes a broken display a clear failure here instead of odd
    results later (tests/fixtures/dialog_display_ready.sh explains)."""
    script = SOURCE_DIR / "tests" / "fixtures" / "dialog_display_ready.sh"
    result = subprocess.run(["/bin/sh", str(script), str(wine.build_dir), "45"],
                            capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stderr
    return wine


@pytest.fixture
def service(wine, tmp_path, update_site_ports):
    """The local update service (tools/update_service.py) on the test build's
    sites, and on 127.0.0.4, a name the test server certificate does not
    carry; stopped after the test."""
    from update_rig import UpdateService
    started = UpdateService(SOURCE_DIR, wine.build_dir, tmp_path / "service",
                            extra_binds=["127.0.0.4:0"]).start()
    yield started
    started.stop()


@pytest.fixture
def install(wine, tmp_path):
    """An installation of the updater of its own (update_rig.Installation)."""
    from update_rig import Installation
    return Installation(wine, tmp_path / "install", wine.build_dir / "fake_installer.exe")
