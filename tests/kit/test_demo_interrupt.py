"""The visible demo interrupted at the updater's confirmation (Ctrl-C, or
SIGTERM): it closes the updater's window, ends its nginx and its Wine
prefix's processes, says what it stopped, and nothing of it remains.

Runs the demo of the win64-demo build (tools/run.sh builds it) in a network
namespace of its own, as tools/run.sh does, on an Xvfb of its own."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from conftest import SOURCE_DIR, TOOLS, nginx_site

import demo  # noqa: E402  (tools/ is on the path: conftest)

NEEDED = [demo.BUILD / name for name in ("vorn_updater.exe", "close_program.exe", "addroot.exe",
                                         "demo_browser_1.0.0.0.exe")]
pytestmark = pytest.mark.skipif(not all(p.is_file() for p in NEEDED),
                                reason="build the win64-demo preset (tools/run.sh) first")


def wait_for(condition, timeout: float, what: str):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    pytest.fail(f"waited {timeout} s for {what}")


@pytest.fixture
def display():
    """An Xvfb of this test's own, ended by its pid."""
    number = next(n for n in range(150, 250) if not Path(f"/tmp/.X11-unix/X{n}").exists()
                  and not Path(f"/tmp/.X{n}-lock").exists())
    server = subprocess.Popen(["Xvfb", f":{number}", "-nolisten", "tcp", "-screen", "0",
                               "1024x768x24"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: Path(f"/tmp/.X11-unix/X{number}").exists(), 20, "Xvfb")
        yield f":{number}"
    finally:
        server.terminate()
        server.wait(timeout=20)


def processes_of_prefix() -> list:
    """The pids whose environment names the demo's Wine prefix: the
    wineserver and every Wine process the demo started."""
    mark = f"WINEPREFIX={demo.PREFIX}".encode()
    pids = []
    for entry in Path("/proc").glob("[0-9]*"):
        try:
            if mark in (entry / "environ").read_bytes().split(b"\0"):
                pids.append(int(entry.name))
        except OSError:
            pass
    return pids


def end_prefix() -> None:
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=dict(os.environ, WINEPREFIX=str(
        demo.PREFIX)), stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def saved_package(manifest: dict):
    """The portable package in the prefix's temporary folder, once whole."""
    package = next(p for p in manifest["packages"] if "portable" in p["file"])
    for temp in demo.PREFIX.glob("drive_c/users/*/Temp"):
        path = temp / package["file"]
        if path.is_file() and path.stat().st_size == package["size"]:
            return path
    return None


# Ctrl-C in a terminal signals the whole foreground process group; SIGTERM
# (kill PID) the demo alone.
@pytest.mark.parametrize("stop,group", [(signal.SIGINT, True), (signal.SIGTERM, False)],
                         ids=["ctrl-c", "sigterm"])
def test_interrupted_demo_leaves_nothing_running(display, stop, group):
    for temp in demo.PREFIX.glob("drive_c/users/*/Temp"):
        for old in temp.glob("vorn-browser-*.exe"):
            old.unlink()
    (demo.DEMO / "release" / "manifest.json").unlink(missing_ok=True)
    command = [str(TOOLS / "private-loopback.sh"), sys.executable, str(TOOLS / "demo.py"),
               "--fresh"]
    output = demo.BUILD / "demo_interrupt.out"
    with open(output, "w") as out:
        # private-loopback.sh, unshare and sh exec: the pid is the demo's own, and its process
        # group is the demo's, as a terminal's foreground job.
        run = subprocess.Popen(command, cwd=SOURCE_DIR, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.STDOUT, start_new_session=True,
                               env=dict(os.environ, DISPLAY=display))
    try:
        wait_for(lambda: "Running: vorn_updater.exe" in output.read_text(), 240, "the run")
        manifest = json.loads((demo.DEMO / "release" / "manifest.json").read_text())
        # Saved and then checked: the visible updater asks before installing.
        wait_for(lambda: saved_package(manifest), 120, "the downloaded package")
        time.sleep(1)  # the trust check of a small package, then the question
        if group:
            os.killpg(run.pid, stop)
        else:
            run.send_signal(stop)
        code = run.wait(timeout=120)
        text = output.read_text()
        assert code == 130, text
        assert f"Interrupted ({stop.name}): stopping the demo" in text, text
        assert "Stopped the updater: closed the window of process" in text, text
        assert "Stopped the updater: vorn_updater.exe exit code" in text, text
        assert "Stopped nginx (pid" in text, text
        stopped = [int(line.split()[2]) for line in text.splitlines()
                   if line.startswith("Stopped: pid ")]
        assert stopped and "Still runs" not in text, text  # the wineserver at least
        for pid in stopped:
            assert not Path(f"/proc/{pid}").exists(), (pid, text)
        assert processes_of_prefix() == [], text
        assert not (demo.DEMO / "nginx" / "nginx.pid").exists() or not Path(
            f"/proc/{int((demo.DEMO / 'nginx' / 'nginx.pid').read_text())}").exists(), text
        # Never confirmed: nothing was installed.
        assert (demo.INSTALL / "chrome.exe").read_bytes() == \
            (demo.BUILD / "demo_browser_1.0.0.0.exe").read_bytes(), text
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        nginx_site.stop(demo.DEMO / "nginx")
        if processes_of_prefix():
            end_prefix()
