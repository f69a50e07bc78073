"""End-to-end harness: runs the shipped vorn_updater.exe under this build
tree's Wine prefix (created and served by the CTest "wineprefix" fixture)
and reads its real exit code through winerun.exe."""

import contextlib
import fcntl
import json
import os
import select
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

BUILD_DIR = Path(os.environ.get("VORN_BUILD_DIR", "build/win64-test")).resolve()
SOURCE_DIR = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).parents[2])).resolve()
# The lock of the update-site ports (see update_site_ports), the one that
# tests/site_ports_lock.py and worker_win_test take.
if str(SOURCE_DIR / "tests") not in sys.path:
    sys.path.insert(0, str(SOURCE_DIR / "tests"))
import site_ports_lock  # noqa: E402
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

    def prepare(self):
        """Sets up the prefix and its services, as the CTest "wineprefix"
        fixture does (for programs run outside CTest, the benchmarks)."""
        subprocess.run([str(SOURCE_DIR / "cmake" / "wine-setup.sh")], env=self.env(), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def reg(self, *args: str) -> int:
        """Runs Wine's reg.exe on the prefix's registry; its exit code."""
        result = subprocess.run([str(WINE_RUN), "reg", *args], env=self.env(),
                                capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        return result.returncode

    def windows_path(self, unix_path: Path) -> str:
        """The Z: drive path under which Wine sees a host path."""
        return "Z:" + str(Path(unix_path).resolve()).replace("/", "\\")

    def driver(self, verb: str, caption: str, *args: str, timeout: float = 60):
        """Runs dialog_driver against a window of the visible mode; returns
        the parsed JSON for dump and messagebox, else the completed process."""
        result = self.run("dialog_driver.exe", verb, _escaped(caption), *args, display=True,
                          timeout=timeout)
        if verb in ("dump", "messagebox"):
            assert result.returncode == 0, (verb, caption, result.stderr)
            return json.loads(result.stdout.decode("utf-8"))
        return result

    def wait_dump(self, caption: str, done, timeout: float = 60) -> dict:
        """The window's contents once `done(dump)` holds (or at the time-out,
        for the caller's asserts to report)."""
        end = time.monotonic() + timeout
        while True:
            dump = self.driver("dump", caption)
            if done(dump) or time.monotonic() > end:
                return dump
            time.sleep(0.1)

    @staticmethod
    def end(process: subprocess.Popen):
        """Ends a started program: winerun.exe, and with it the job of the
        Windows programs it runs (tests/fixtures/winerun.cc)."""
        if process.poll() is None:
            process.kill()
        process.wait()

    @staticmethod
    def wait_exit(process: subprocess.Popen, timeout: float = 30) -> int:
        """The exit code of a started program; fails the test (and ends the
        program) when it does not end in time."""
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            Wine.end(process)
            pytest.fail(f"no exit within {timeout} s")


class VisibleRun:
    """A program of the visible mode from its start to its exit, read and
    clicked through dialog_driver.exe from another process:

        with VisibleRun(wine, TITLE, "vorn_updater.exe", "--qx-check-update") as run:
            run.wait_lines(3)
            run.click(1)
        assert run.exit_code == R.OK

    Before the start no window may have the caption (one left by an earlier
    program would be read instead). Entering waits for the window while the
    program runs; leaving closes the window when the program still runs,
    whatever happened in the block, and waits for the exit. A program that
    does not end then is ended, with the test failed, so that no window or
    singleton of it is left for the next test. Every wait follows the
    program: it fails at once, with the exit code, when the program ends
    before what is waited for; the bounds are for a busy machine."""

    WINDOW_SECONDS = 90
    LINES_SECONDS = 60
    EXIT_SECONDS = 60

    def __init__(self, wine, caption: str, program: str, *args: str, env=None, cwd=None):
        self.wine = wine
        self.caption = caption
        self.exit_code = None
        gone = wine.driver("wait-gone", caption, "15000")
        assert gone.returncode == 0, f"a window {caption!r} of an earlier program is still open"
        self.process = wine.start(program, *args, display=True, env=env, cwd=cwd)

    def __enter__(self):
        try:
            self.wait_window()
        except BaseException:
            self.finish(quietly=True)
            raise
        return self

    def __exit__(self, kind, value, trace):
        self.finish(quietly=kind is not None)
        return False

    def running(self) -> bool:
        return self.process.poll() is None

    def _ended(self, waiting_for: str):
        code = self.process.poll()
        self.exit_code = code
        stderr = _stderr_of(self.process)
        pytest.fail(f"{self.caption!r}: the program ended with {code} {_result_names(code)} "
                    f"while waiting for {waiting_for}; its standard error: {stderr!r}")

    def wait_window(self, seconds: float = WINDOW_SECONDS):
        """Waits for the program's window (in steps, each a new driver run,
        so that a program that ends is seen at once)."""
        end = time.monotonic() + seconds
        while True:
            if not self.running():
                self._ended("its window")
            left = end - time.monotonic()
            if left <= 0:
                pytest.fail(f"no window {self.caption!r} within {seconds} s")
            step = int(min(2.0, left) * 1000)
            if self.wine.driver("wait-window", self.caption, str(step)).returncode == 0:
                return

    def dump(self) -> dict:
        """What the window shows now (see dialog_driver dump)."""
        result = self.wine.run("dialog_driver.exe", "dump", _escaped(self.caption), display=True,
                               timeout=60)
        if result.returncode != 0:
            if not self.running():
                self._ended("the window's contents")
            pytest.fail(f"no window {self.caption!r} to read: {result.stderr!r}")
        return json.loads(result.stdout.decode("utf-8"))

    def wait_for(self, done, what: str = "the window's lines", seconds: float = LINES_SECONDS):
        """The window's contents once `done(dump)` holds; fails with the last
        contents when the program ends first or the bound runs out."""
        end = time.monotonic() + seconds
        while True:
            dump = self.dump()
            if done(dump):
                return dump
            if time.monotonic() > end:
                pytest.fail(f"{what}: not within {seconds} s; the window shows {dump['lines']}")
            time.sleep(0.1)

    def wait_lines(self, count: int, seconds: float = LINES_SECONDS) -> dict:
        """The window's contents once the list holds at least `count` lines."""
        return self.wait_for(lambda d: len(d["lines"]) >= count, f"{count} lines", seconds)

    def wait_last(self, line: str, seconds: float = LINES_SECONDS) -> dict:
        """The window's contents once the list's last line is `line`."""
        return self.wait_for(lambda d: d["lines"][-1:] == [line], f"the line {line!r}", seconds)

    def click(self, control: int):
        """Clicks a button the user can click (fails when it is hidden or
        disabled)."""
        result = self.wine.driver("click", self.caption, str(control))
        assert result.returncode == 0, (control, result.returncode, result.stderr)

    def close(self):
        """Closes the window as its close box does."""
        self.wine.driver("close", self.caption)

    def wait_exit(self, seconds: float = EXIT_SECONDS) -> int:
        """The program's exit code (also kept in exit_code)."""
        self.exit_code = self.wine.wait_exit(self.process, seconds)
        return self.exit_code

    def finish(self, quietly: bool = False):
        """Closes the window if the program still runs and waits for its
        exit. `quietly`: the test has failed already; end the program
        without a second failure."""
        if self.exit_code is not None:
            return
        if self.running():
            self.close()
        try:
            self.exit_code = self.process.wait(timeout=self.EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.wine.end(self.process)
            self.exit_code = self.process.returncode
            if not quietly:
                pytest.fail(f"{self.caption!r}: no exit within {self.EXIT_SECONDS} s of the close")


def wait_ready(process: subprocess.Popen, ready: Path, what: str, seconds: float = 60):
    """Waits until a started program has made its ready file. A program
    that ends fails the wait, unless the file is there by then: one that
    said it was ready and ended right after is no failure of its start."""
    end = time.monotonic() + seconds
    while not ready.exists():
        if process.poll() is not None:
            if ready.exists():
                return
            pytest.fail(f"{what} ended with {process.returncode} before it was ready: "
                        f"{_stderr_of(process)!r}")
        if time.monotonic() > end:
            pytest.fail(f"{what} was not ready within {seconds} s")
        time.sleep(0.05)


def _stderr_of(process: subprocess.Popen) -> str:
    """The standard error of a program that has ended, read with a bound:
    a Wine helper it started (the desktop process) may hold the pipe open."""
    try:
        return process.communicate(timeout=10)[1].decode(errors="replace")
    except subprocess.TimeoutExpired:
        return "(standard error still held open by another process)"


def _escaped(caption: str) -> str:


    return caption.encode("ascii", "backslashreplace").decode("ascii")


def _result_names(code) -> str:
    from job_results import R
    names = R.name_of(code) if isinstance(code, int) else []
    return "(" + " or ".join(names) + ")" if names else ""


class SiteListener:

    """A TCP listener on <address>:443, one of the test build's update sites
    (https://127.0.0.1 primary, https://127.0.0.2 mirror). Records every
    connection and the first bytes the client sent, if any, within
    `read_for` seconds."""

    def __init__(self, address: str, read_for: float = 0.3):
        self.address = address
        self.connections = []  # (client port, first bytes)
        self._read_for = read_for
        # Connections taken from the queue and not yet recorded; with the
        # queue, what count() waits for.
        self._lock = threading.Lock()
        self._taken = 0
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
                if not select.select([self._socket], [], [], 0.05)[0]:
                    continue
                with self._lock:
                    client, peer = self._socket.accept()
                    self._taken += 1
            except (socket.timeout, ValueError):
                continue
            except OSError:
                return
            client.settimeout(self._read_for)
            try:
                data = client.recv(64)
            except (socket.timeout, OSError):
                data = None
            client.close()
            with self._lock:
                self.connections.append((peer[1], data))
                self._taken -= 1

    def _queued(self) -> bool:
        return bool(select.select([self._socket], [], [], 0)[0])

    def count(self, settle: float = 0) -> int:

        """Connections made so far: every one the kernel has completed for
        this listener, whether or not the accept loop had taken it yet (it
        is waited for, bounded). `settle` first gives a client that still
        runs that long to connect; a client that has ended needs none."""
        time.sleep(settle)
        end = time.monotonic() + 30
        while True:
            with self._lock:
                if (not self._queued() and self._taken == 0) or time.monotonic() > end:
                    return len(self.connections)
            time.sleep(0.01)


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
    with site_ports_held():
        yield


@contextlib.contextmanager
def site_ports_held():
    """Holds the machine-wide lock of the update-site ports (the fixture
    update_site_ports, and the benchmarks that serve those sites)."""
    # A POSIX lock, not flock: Wine maps LockFileEx onto POSIX locks, so the
    # Windows tests that bind the ports (worker_win_test) take the same lock.
    fd = site_ports_lock.open_lock(site_ports_lock.lock_path())
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.lockf(fd, fcntl.LOCK_UN)
    finally:
        os.close(fd)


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
