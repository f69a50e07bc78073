"""The update jobs' rig: the local update service on the test build's sites,
signed packages made at test time, and an installation of the updater in a
folder of its own whose runs are read back from the files they leave."""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

BROWSER_TITLE = "Check for update"


def install_tag(windows_path: str) -> str:
    """The updater's tag for a browser path: backslashes to '!', A-Z lowered."""
    return "".join("!" if c == "\\" else c.lower() if "A" <= c <= "Z" else c
                   for c in windows_path)


def temp_dir(wine) -> Path:
    """The prefix's temporary directory (GetTempPathW), where packages land."""
    users = wine.prefix / "drive_c" / "users"
    folders = [p / "Temp" for p in users.iterdir() if p.name != "Public" and (p / "Temp").is_dir()]
    assert len(folders) == 1, folders
    return folders[0]


def temp_windows_path(wine, name: str) -> str:
    """How the updater names `name` in the temporary directory."""
    return f"C:\\users\\{temp_dir(wine).parent.name}\\Temp\\{name}"


class UpdateService:
    """tools/update_service.py on 127.0.0.1:443 and 127.0.0.2:443 (and any
    further listeners), with a scenario, served files and a request log in
    `work`. Start it only while holding the update-site port lock."""

    def __init__(self, source_dir: Path, build_dir: Path, work: Path, extra_binds=()):
        self.script = source_dir / "tools" / "update_service.py"
        self.work = work
        self.files = work / "files"
        self.files.mkdir(parents=True, exist_ok=True)
        self.scenario_file = work / "scenario.json"
        self.request_log = work / "requests.jsonl"
        self.state = work / "service.json"
        testca = build_dir / "testca"
        self.binds = ["127.0.0.1:443", "127.0.0.2:443", *extra_binds]
        self.args = ["--state", str(self.state), "--cert", str(testca / "server.pem"),
                     "--key", str(testca / "server.key"), "--files", str(self.files),
                     "--scenario", str(self.scenario_file),
                     "--request-log", str(self.request_log), "--lifetime", "900"]
        for bind in self.binds:
            self.args += ["--bind", bind]
        self.ports = {}

    def start(self):
        self.answer()
        result = subprocess.run([sys.executable, str(self.script), "start", *self.args],
                                capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        assert result.returncode == 0, result.stderr.decode()
        self.ports = json.loads(self.state.read_text())["https"]
        return self

    def stop(self):
        pid = json.loads(self.state.read_text())["pid"] if self.state.exists() else None
        subprocess.run([sys.executable, str(self.script), "stop", "--state", str(self.state)],
                       capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        # The stop only signals the service: wait until it has let go of the
        # sites' ports, which the next test (or another tree) binds.
        end = time.monotonic() + 20
        while pid is not None and Path(f"/proc/{pid}").exists() and time.monotonic() < end:
            time.sleep(0.02)

    def origin(self, address: str = "127.0.0.1") -> str:
        return f"https://{address}:{self.ports[address]}"

    def answer(self, browser=None, flash=None):
        """The answers to update.php and update_pepper.php; None leaves the
        route without a scenario (404)."""
        scenario = {}
        if browser is not None:
            scenario["update.php"] = browser
        if flash is not None:
            scenario["update_pepper.php"] = flash
        self.scenario_file.write_text(json.dumps(scenario), encoding="utf-8")

    def add_file(self, name: str, content) -> str:
        """Serves `content` (bytes or a file) under /files/<name>; returns the
        URL path."""
        target = self.files / name
        if isinstance(content, Path):
            shutil.copyfile(content, target)
        else:
            target.write_bytes(content)
        return "/files/" + name

    def requests(self) -> list:
        if not self.request_log.exists():
            return []
        return [json.loads(line) for line in
                self.request_log.read_text(encoding="utf-8").splitlines() if line]


def offer(version: str, location: str, status: int = 200, header="Vorn-Version",
          location_header="Vorn-Location", extra=None) -> dict:
    """A check answer offering `version` at `location` ({origin} allowed)."""
    headers = {}
    if version is not None:
        headers[header] = version
    if location is not None:
        headers[location_header] = location
    headers.update(extra or {})
    return {"status": status, "headers": headers}


def flash_offer(version: str, location: str, status: int = 200, extra=None) -> dict:
    return offer(version, location, status, "Vorn-Flash-Version", "Vorn-Flash-Location", extra)


class Installation:
    """A browser installation in <root>/app: the browser's chrome.exe (a
    startable program), the updater in app/updater/ (its debug.log lands
    beside it), and the plug-in folder app/updater/PepperFlash."""

    def __init__(self, wine, root: Path, chrome_source: Path):
        self.wine = wine
        self.root = root
        self.app = root / "app"
        self.updater_dir = self.app / "updater"
        self.updater_dir.mkdir(parents=True)
        shutil.copy2(wine.build_dir / "vorn_updater.exe", self.updater_dir / "vorn_updater.exe")
        shutil.copyfile(chrome_source, self.app / "chrome.exe")
        self.chrome_bytes = (self.app / "chrome.exe").read_bytes()
        self.record = root / "installer.record"

    @property
    def exe(self) -> Path:
        return self.updater_dir / "vorn_updater.exe"

    @property
    def browser_path(self) -> str:
        return self.wine.windows_path(self.app / "chrome.exe")

    @property
    def tag(self) -> str:
        return install_tag(self.browser_path)

    @property
    def flash_dir(self) -> Path:
        return self.updater_dir / "PepperFlash"

    def env(self) -> dict:
        return {"VORN_FAKE_INSTALLER_RECORD": self.wine.windows_path(self.record),
                "VORN_UPGRADE_MUTEX": "Global\\" + self.tag + "_under_upgrade"}

    def args(self, *extra: str, browser_path=None) -> list:
        return [f"--real-exe-path={browser_path or self.browser_path}", *extra]

    def run(self, *args: str, timeout: float = 120, display: bool = False):
        started = time.monotonic()
        result = self.wine.run(str(self.exe), *args, env=self.env(), timeout=timeout,
                               display=display)
        result.seconds = time.monotonic() - started
        return result

    def start(self, *args: str, display: bool = True):
        return self.wine.start(str(self.exe), *args, env=self.env(), display=display)

    def visible(self, *args: str, caption: str = BROWSER_TITLE):
        """This installation's updater in the visible mode, as a
        conftest.VisibleRun: `with install.visible(...) as run:`."""
        from conftest import VisibleRun
        return VisibleRun(self.wine, caption, str(self.exe), *args, env=self.env())


    def log_lines(self) -> list:
        log = self.updater_dir / "debug.log"
        return log.read_text(encoding="utf-8").splitlines() if log.exists() else []

    def installer_record(self) -> dict:
        """What the fake installer recorded, {} when it did not run."""
        if not self.record.exists():
            return {}
        return dict(line.split("=", 1) for line in
                    self.record.read_text(encoding="utf-8").splitlines() if "=" in line)

    def files(self, folder: Path = None) -> list:
        """The entries below `folder` (default the application folder),
        relative, sorted; the updater's own files left out."""
        folder = folder or self.app
        own = {"updater/vorn_updater.exe", "updater/debug.log"}
        names = []
        for path in folder.rglob("*"):
            name = path.relative_to(folder).as_posix()
            if name not in own and name != "updater":
                names.append(name + ("/" if path.is_dir() else ""))
        return sorted(names)


LOG_LINE = r"^\[\d{4}/\d{6}\.\d{3}:ERROR:qx_auto_update\.cc\(\d+\)\] VornBrowser Updater: "


def sign(source: Path, target: Path, testca: Path, identity: str = "codesign"):
    """Signs a copy of `source` with one of the test signing identities."""
    result = subprocess.run(["osslsigncode", "sign", "-h", "sha256",
                             "-certs", str(testca / f"{identity}.pem"),
                             "-key", str(testca / f"{identity}.key"),
                             "-in", str(source), "-out", str(target)],
                            capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()
    os.chmod(target, 0o644)
    return target


class FakeBrowser:
    """tests/fixtures/fake_browser.exe as the installation's running browser:
    the named events it creates, files it holds open, a library it keeps
    loaded. Ended by release()."""

    def __init__(self, wine, install: Installation, work: Path, events=(), open_files=(),
                 load_library=None, extra=()):
        work.mkdir(parents=True, exist_ok=True)
        self.ready = work / "browser-ready"
        self.release_file = work / "browser-release"
        args = [f"--exe-path={install.browser_path}", "--events=" + ",".join(events),
                f"--ready-file={wine.windows_path(self.ready)}",
                f"--release-file={wine.windows_path(self.release_file)}", "--hold=120000"]
        args += [f"--open-file={wine.windows_path(p)}" for p in open_files]
        if load_library is not None:
            args.append(f"--load-library={wine.windows_path(load_library)}")
        self.process = wine.start("fake_browser.exe", *args, *extra)
        from conftest import wait_ready
        wait_ready(self.process, self.ready, "the fake browser")


    def release(self) -> int:
        self.release_file.write_text("")
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise


def make_package(source_dir: Path, build_dir: Path, folder: Path, out: Path,
                 identity: str = "codesign") -> Path:
    """A signed self-extracting package of `folder`, by the project's own
    package script and stub."""
    testca = build_dir / "testca"
    result = subprocess.run([sys.executable, str(source_dir / "tools" / "make_package.py"),
                             "--stub", str(build_dir / "vorn_package_stub.exe"),
                             "--folder", str(folder), "--out", str(out),
                             "--cert", str(testca / f"{identity}.pem"),
                             "--key", str(testca / f"{identity}.key")],
                            capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stderr.decode()
    os.chmod(out, 0o644)
    return out


def tree(folder: Path) -> dict:
    """{relative name: bytes} of every file below `folder` ('/' for
    folders)."""
    found = {}
    for path in sorted(folder.rglob("*")):
        name = path.relative_to(folder).as_posix()
        found[name + "/" if path.is_dir() else name] = None if path.is_dir() else path.read_bytes()
    return found
