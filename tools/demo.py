#!/usr/bin/python3
"""The demo of tools/run.sh: a real portable update of a demo browser installation under Wine, served by the release kit's nginx configuration on loopback."""
# Usage (tools/run.sh runs it inside a network namespace of its own):
#   demo.py [--fresh] [updater switches...]
# Uses the win64-demo build (sites https://127.0.0.1 and https://127.0.0.2,
# the signer "Vorn Demo Publisher" pinned). Keeps its state in
# build/win64-demo: the Wine prefix with the demo installation
# "C:\Vorn Browser" (browser 1.0.0.0, the updater in its folder "Updater",
# the plug-in beside it), the demo authority whose root only this prefix
# trusts, and the release 1.1.0.0 made and signed by the release kit. The
# first run updates the installation (exit code 0); a second run finds it up
# to date (4). --fresh makes the installation anew. With DISPLAY set the
# updater shows its window and asks before installing.
#   demo.py --make-answer-key
# makes the demo's answer key (build/win64-demo/demo-answer-key.pem and its
# public key demo-answer-key.pub.pem, kept while they exist) and exits:
# tools/run.sh runs it before configuring win64-demo, whose VORN_ANSWER_KEYS
# names the public key, so that the demo's updater checks the release's
# signed answers.
import datetime
import fcntl
import hashlib
import ipaddress
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

USAGE = """usage: demo.py [--fresh] [updater switches...]
       demo.py --make-answer-key

The demo of tools/run.sh (run that: it builds the win64-demo preset and
runs this inside a network namespace of its own): a real portable update of
the demo installation C:\\Vorn Browser in build/win64-demo's Wine prefix,
served by nginx with the release kit's configuration on 127.0.0.1:443 and
127.0.0.2:443. Exit code 0 when the demo ran; its last line gives the
updater's exit code (0 updated, 4 up to date).

  --fresh            make the demo installation anew first
  --make-answer-key  make the demo's answer key (kept while it exists), exit"""
TOOLS = Path(__file__).resolve().parent
SOURCE_DIR = TOOLS.parent
sys.path.insert(0, str(TOOLS))
import answer_statement  # noqa: E402
import nginx_site  # noqa: E402
from job_results import meaning  # noqa: E402
import test_ca  # noqa: E402

BUILD = SOURCE_DIR / "build" / "win64-demo"
DEMO = BUILD / "demo"
PREFIX = BUILD / "wineprefix"
WINE, WINESERVER = "/usr/lib/wine/wine64", "/usr/lib/wine/wineserver"
INSTALL_NAME = "Vorn Browser"
INSTALL = PREFIX / "drive_c" / INSTALL_NAME
WINDOWS_INSTALL = "C:\\" + INSTALL_NAME
OLD, NEW, PLUGIN = "1.0.0.0", "1.1.0.0", "32.0.0.465"
PUBLISHER = "Vorn Demo Publisher"
SITES = ("127.0.0.1", "127.0.0.2")
# The answer key the release kit signs the demo's answers with; the preset
# win64-demo builds the updater with its public key (VORN_ANSWER_KEYS).
ANSWER_KEY = BUILD / "demo-answer-key.pem"
ANSWER_PUBLIC_KEY = BUILD / "demo-answer-key.pub.pem"

def say(text: str = "") -> None:
    print(text, flush=True)


def wine_env() -> dict:
    env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
    return env


class Ran:
    """A finished Windows program: its exit code and what it wrote."""

    def __init__(self, returncode: int, stdout: bytes, stderr: bytes):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def wine(*args: str, timeout: float = 300) -> Ran:
    """Runs a Windows program to its end. Its output goes to files, never to
    pipes: Wine's helper processes (the desktop, the services) inherit the
    first program's standard streams and would hold a pipe open for as long
    as they live."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run([WINE, *args], env=wine_env(), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, timeout=timeout,
                                start_new_session=True)
        out.seek(0)
        err.seek(0)
        return Ran(result.returncode, out.read(), err.read())


def stop_wine() -> dict:
    """Ends this prefix's wineserver and every program of the prefix, and
    waits (bounded) until they have ended: a wineserver still on its way out
    would refuse the next run's. Returns {pid: command} of what ran."""
    running = prefix_processes()
    subprocess.run([WINESERVER, "-k"], env=wine_env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                   start_new_session=True)
    # wineserver -k returns once it has told the processes to end.
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and any(Path(f"/proc/{p}").exists() for p in running):
        time.sleep(0.05)
    return running


def start_wine_services() -> None:
    """The prefix's wineserver and services, started detached from this
    program's streams. Wine makes its programs' sockets in the wineserver,
    so the wineserver must run in this network namespace: one left from
    elsewhere is ended first."""
    stop_wine()
    for command in ([WINESERVER, "-p"], [WINE, "wineboot"]):
        subprocess.run(command, env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       start_new_session=True)


def prefix_processes() -> dict:
    """{pid: command} of every process of this prefix (the wineserver, the
    prefix's services and programs): those whose environment names it."""
    mark = f"WINEPREFIX={PREFIX}".encode()
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if mark in (entry / "environ").read_bytes().split(b"\0"):
                command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").strip()
                found[int(entry.name)] = command.decode(errors="replace")
        except OSError:  # ended meanwhile, or not ours to read
            continue
    return found


def windows_path(path: Path) -> str:
    return "Z:" + str(path.resolve()).replace("/", "\\")


# --- the demo authority ---------------------------------------------------------


def make_authority(folder: Path) -> Path:
    """The demo's root, its loopback server certificate and the demo signer.
    Kept while valid, so that the prefix holds one demo root."""
    folder.mkdir(parents=True, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    root = x509_root(folder)
    if root is not None and (folder / "ca.der").is_file() and all(
            test_ca.identity_current(folder, stem, root, now, False)
            for stem in ("server", "codesign")):
        return folder
    root, root_key = test_ca.make_root("Vorn Demo Root CA", now)
    (folder / "ca.der").write_bytes(root.public_bytes(test_ca.serialization.Encoding.DER))
    (folder / "ca.pem").write_bytes(root.public_bytes(test_ca.PEM))
    not_before, not_after = test_ca.not_before_of(root), test_ca.not_after_of(root)
    names = [test_ca.x509.DNSName(n) for n in SITES]
    names += [test_ca.x509.IPAddress(ipaddress.ip_address(n)) for n in SITES]
    oid = test_ca.ExtendedKeyUsageOID
    server = test_ca.leaf(SITES[0], root, root_key, [oid.SERVER_AUTH], not_before, not_after,
                          names)
    signer = test_ca.leaf(PUBLISHER, root, root_key, [oid.CODE_SIGNING], not_before, not_after)
    test_ca.write_identity(folder, "server", *server, root)
    test_ca.write_identity(folder, "codesign", *signer, root)
    return folder


def x509_root(folder: Path):
    return test_ca.x509.load_pem_x509_certificate((folder / "ca.pem").read_bytes()) \
        if (folder / "ca.pem").is_file() else None


def make_answer_key() -> str:
    """The demo's answer key pair, made once and kept (the build holds its
    public key); returns its key id."""
    try:
        key = answer_statement.load_private_key(ANSWER_KEY)
        if answer_statement.load_public_key(ANSWER_PUBLIC_KEY).public_numbers() == \
                key.public_key().public_numbers():
            return answer_statement.key_id(key)
    except answer_statement.AnswerError:
        pass
    BUILD.mkdir(parents=True, exist_ok=True)
    key = answer_statement.generate_private_key()
    # Private from its first byte: made 0600, never widened afterwards.
    ANSWER_KEY.unlink(missing_ok=True)
    with os.fdopen(os.open(ANSWER_KEY, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as out:
        out.write(answer_statement.private_key_pem(key))
    ANSWER_PUBLIC_KEY.write_bytes(answer_statement.public_key_pem(key.public_key()))
    return answer_statement.key_id(key)


def answer_check_line(key_id: str) -> str:
    """The one line that says whether the demo's updater checks the signed
    answers: whether the updater built holds the answer key (its DER public
    key is compiled into the program)."""
    public = answer_statement.load_public_key(ANSWER_PUBLIC_KEY)
    program = (BUILD / "vorn_updater.exe").read_bytes()
    if answer_statement.public_key_der(public) in program:
        return f"Signed answers: key id {key_id}, the updater checks them"
    return (f"Signed answers: key id {key_id}, but this build of the updater does not hold "
            "the key and does not check them")


# --- the Wine prefix and the installation ------------------------------------------


def prepare_prefix(authority: Path) -> None:
    if not (PREFIX / ".vorn-demo-ready").exists():
        say("Making the demo's Wine prefix (once) ...")
        PREFIX.mkdir(parents=True, exist_ok=True)
        stop_wine()
        wine("wineboot", "--init")
        wine("reg", "import", windows_path(SOURCE_DIR / "cmake" / "wine-settings.reg"))
        # The prefix's Desktop, Documents and such link to the host's home;
        # plain folders keep everything inside the build tree.
        for link in PREFIX.glob("drive_c/users/*/*"):
            if link.is_symlink():
                link.unlink()
                link.mkdir()
        (PREFIX / ".vorn-demo-ready").touch()
    start_wine_services()
    added = wine(str(BUILD / "winerun.exe"), str(BUILD / "addroot.exe"),
                 windows_path(authority / "ca.der"))
    if added.returncode != 0:
        sys.exit(f"could not add the demo root to the prefix: {added.stderr.decode()}")


def make_installation() -> None:
    shutil.rmtree(INSTALL, ignore_errors=True)
    (INSTALL / OLD / "Locales").mkdir(parents=True)
    shutil.copy(BUILD / f"demo_browser_{OLD}.exe", INSTALL / "chrome.exe")
    (INSTALL / OLD / "chrome.dll").write_text(f"Vorn Browser demo library {OLD}\n")
    (INSTALL / OLD / "Locales" / "en-US.pak").write_text("en-US\n")
    flash = INSTALL / "Updater" / "PepperFlash"
    flash.mkdir(parents=True)
    (flash / "pepflashplayer.dll").write_text(f"demo plug-in {PLUGIN}\n")


def installed_version() -> str:
    """What the browser would pass as "version": its newest version folder."""
    versions = [p.name for p in INSTALL.iterdir() if p.is_dir() and re.fullmatch(
        r"[0-9]+(\.[0-9]+)*", p.name)]
    return max(versions, key=lambda v: [int(c) for c in v.split(".")], default=OLD)


def snapshot() -> dict:
    files = {}
    for path in INSTALL.rglob("*"):
        if path.is_file():
            files[str(path.relative_to(INSTALL)).replace("/", "\\")] = \
                hashlib.sha256(path.read_bytes()).hexdigest()
    return files


# --- the release ------------------------------------------------------------------


def make_release(authority: Path, site_root: "Path | None") -> dict:
    dist = DEMO / "dist"
    shutil.rmtree(dist, ignore_errors=True)
    portable = dist / "portable64"
    (portable / NEW / "Locales").mkdir(parents=True)
    shutil.copy(BUILD / f"demo_browser_{NEW}.exe", portable / "chrome.exe")
    (portable / NEW / "chrome.dll").write_text(f"Vorn Browser demo library {NEW}\n")
    (portable / NEW / "Locales" / "en-US.pak").write_text("en-US\n")
    flash = dist / "flash64"
    flash.mkdir()
    (flash / "pepflashplayer.dll").write_text(f"demo plug-in {PLUGIN}\n")
    description = DEMO / "release.json"
    description.write_text(json.dumps({
        "package_url": f"https://{SITES[0]}/packages",
        "channels": {"stable": {
            "browser": {"version": NEW, "portable": {"64bit": "dist/portable64"}},
            "plugin": {"version": PLUGIN, "64bit": "dist/flash64"}}}}, indent=2))
    out = DEMO / "release"
    shutil.rmtree(out, ignore_errors=True)
    command = [sys.executable, str(TOOLS / "release_kit.py"), "--release", str(description),
               "--out", str(out), "--stub", str(BUILD / "vorn_package_stub.exe"),
               "--cert", str(authority / "codesign.pem"), "--key", str(authority / "codesign.key"),
               "--tls-cert", str(authority / "server.pem"),
               "--tls-key", str(authority / "server.key"), "--answer-key", str(ANSWER_KEY)]
    if site_root is not None:
        command += ["--site-root", str(site_root)]
    for site in SITES:
        command += ["--listen", f"{site}:443", "--server-name", site]
    made = subprocess.run(command, capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit(made.stderr)
    return json.loads((out / "manifest.json").read_text())


# --- one run ----------------------------------------------------------------------


def updater_switches(extra: list) -> list:
    switches = [f"--real-exe-path={WINDOWS_INSTALL}\\chrome.exe",
                f"--version={installed_version()}", f"--pepper-version={PLUGIN}",
                "--portable", "--64bit"]
    if os.environ.get("DISPLAY"):
        switches.append("--qx-check-update")
    return switches + extra


class Interrupted(BaseException):
    """SIGINT (Ctrl-C) or SIGTERM reached the demo."""


def on_signal(number, frame):
    # Once: a second Ctrl-C must not cut the clean-up short.
    for stop in (signal.SIGINT, signal.SIGTERM):
        signal.signal(stop, signal.SIG_IGN)
    name = signal.Signals(number).name
    say(f"Interrupted ({name}): stopping the demo")
    raise Interrupted(name)


def run_updater(switches: list) -> int:
    """The updater's exit code. Interrupted, it closes the updater's window
    as its close box does and waits for the updater to end first."""
    visible = "--qx-check-update" in switches
    with tempfile.TemporaryFile() as out:
        process = subprocess.Popen(
            [WINE, str(BUILD / "winerun.exe"), f"{WINDOWS_INSTALL}\\Updater\\vorn_updater.exe",
             *switches], env=wine_env(), stdin=subprocess.DEVNULL, stdout=out, stderr=out,
            start_new_session=True)
        try:
            return process.wait(timeout=3600 if visible else 600)
        except Interrupted:
            close_updater(process)
            raise


def close_updater(process: subprocess.Popen) -> None:
    closed = wine(str(BUILD / "winerun.exe"), str(BUILD / "close_program.exe"),
                  "vorn_updater.exe", "20000", timeout=60)
    for line in closed.stdout.decode(errors="replace").splitlines():
        say(f"Stopped the updater: {line.strip()}")
    try:
        code = process.wait(timeout=30)
        say(f"Stopped the updater: vorn_updater.exe exit code {code} ({meaning(code)})")
    except subprocess.TimeoutExpired:
        say("The updater did not end after its window was closed; the prefix's end ends it")


def stop_demo(nginx_pid) -> None:
    """Ends what the demo started, after an interruption, and says what."""
    if nginx_pid is not None:
        nginx_site.stop(DEMO / "nginx")
        gone = not Path(f"/proc/{nginx_pid}").exists()
        say(f"Stopped nginx (pid {nginx_pid})" if gone else f"nginx (pid {nginx_pid}) still runs")
    running = stop_wine()
    for pid, command in sorted(running.items()):
        state = "still runs" if Path(f"/proc/{pid}").exists() else "stopped"
        say(f"{state.capitalize()}: pid {pid} of the demo's Wine prefix, {command}")


def describe_changes(before: dict, after: dict) -> None:
    changes = []
    for name in sorted(set(before) | set(after)):
        if name not in before:
            changes.append(f"  added    {name}")
        elif name not in after:
            changes.append(f"  removed  {name}")
        elif before[name] != after[name]:
            changes.append(f"  replaced {name}")
    say(f"What changed in {WINDOWS_INSTALL}:" if changes else
        f"Nothing changed in {WINDOWS_INSTALL}.")
    for line in changes:
        say(line)
    if "chrome.exe" in after:
        answer = wine(str(BUILD / "winerun.exe"), f"{WINDOWS_INSTALL}\\chrome.exe", timeout=60)
        say(f"  chrome.exe says: {answer.stdout.decode(errors='replace').strip()}")


def site_root_for_workers(started: dict) -> "Path | None":
    """Where nginx serves the release's site from: the release's own site/
    (None) when nginx's workers can read the demo's folder, otherwise a copy
    in a new folder they can read (nginx started by root runs its workers as
    nobody, who cannot enter a clone below a private folder such as /root
    or a 0700 home)."""
    probe = DEMO / "site-probe"
    shutil.rmtree(probe, ignore_errors=True)
    probe.mkdir(parents=True)
    (probe / "file").write_text("probe\n")
    probe.chmod(0o755)
    (probe / "file").chmod(0o644)
    reason = nginx_site.unreadable_for(probe)
    shutil.rmtree(probe, ignore_errors=True)
    if reason is None:
        return None
    started["site"] = nginx_site.readable_folder("vorn-demo-site.")
    say(f"nginx's workers cannot read {BUILD} ({reason}): the site is served from a copy in "
        f"{started['site']}")
    return started["site"] / "site"


def describe_requests(log: Path, start: int) -> None:
    lines = log.read_text().splitlines()[start:] if log.is_file() else []
    say("Requests the update service saw:" if lines else "The update service saw no request.")
    for line in lines:
        parts = line.split(" ")
        if len(parts) < 6:
            continue
        method, uri, status, size, browser, flash = parts[:6]
        offered = browser if browser != "-" else flash
        what = f", offered {offered}" if offered != "-" else (
            f", {size} bytes" if uri.startswith("/packages/") else ", nothing offered")
        say(f"  {method} {uri} -> {status}{what}")


def describe_refusals(run_dir: Path) -> None:
    """nginx's own reasons for the packages it did not serve (an unreadable
    site answers 404 or 403, which the updater saves and refuses)."""
    lines = (run_dir / "access.log").read_text().splitlines() \
        if (run_dir / "access.log").is_file() else []
    refused = [line for line in lines if line.split(" ")[1:2] and
               line.split(" ")[1].startswith("/packages/") and line.split(" ")[2] in ("403", "404")]
    if not refused:
        return
    errors = (run_dir / "error.log").read_text(errors="replace").splitlines() \
        if (run_dir / "error.log").is_file() else []
    reasons = [line for line in errors if "[error]" in line or "[crit]" in line]
    say("nginx did not serve the package; its error log says:" if reasons else
        "nginx did not serve the package and logged no reason.")
    for line in reasons:
        say("  " + line)


def main() -> int:
    arguments = sys.argv[1:]
    if arguments[:1] in (["-h"], ["--help"]):
        print(USAGE)
        return 0
    if arguments == ["--make-answer-key"]:
        say(f"Demo answer key: key id {make_answer_key()}, public key {ANSWER_PUBLIC_KEY}")
        return 0
    fresh = "--fresh" in arguments
    arguments = [a for a in arguments if a != "--fresh"]
    # One demo run at a time: each ends the prefix's wineserver, and with it
    # the programs of any other run.
    BUILD.mkdir(parents=True, exist_ok=True)
    lock = open(BUILD / ".demo.lock", "w")
    try:
        fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        say("Another demo run is using build/win64-demo; waiting for it to end ...")
        fcntl.lockf(lock, fcntl.LOCK_EX)
    for stop in (signal.SIGINT, signal.SIGTERM):
        signal.signal(stop, on_signal)
    started = {"nginx": None, "site": None}
    try:
        authority = make_authority(DEMO / "authority")
        return demo(authority, fresh, arguments, started)
    except Interrupted:
        for stop in (signal.SIGINT, signal.SIGTERM):
            signal.signal(stop, signal.SIG_IGN)
        stop_demo(started["nginx"])
        started["nginx"] = None
        return 130
    finally:
        if started["nginx"] is not None:
            nginx_site.stop(DEMO / "nginx")
        if started["site"] is not None:
            shutil.rmtree(started["site"], ignore_errors=True)
        stop_wine()


def demo(authority: Path, fresh: bool, arguments: list, started: dict) -> int:
    prepare_prefix(authority)
    if fresh or not (INSTALL / "chrome.exe").is_file():
        make_installation()
        say(f"Made the demo installation {WINDOWS_INSTALL}: browser {OLD} (portable, 64-bit), "
            f"the updater in Updater\\, the plug-in {PLUGIN} in Updater\\PepperFlash\\")
    key_id = make_answer_key()
    site_root = site_root_for_workers(started)
    manifest = make_release(authority, site_root)
    if site_root is not None:
        nginx_site.deploy(DEMO / "release" / "site", site_root)
    for package in manifest["packages"]:
        say(f"Release kit: {package['file']} ({package['size']} bytes, sha256 "
            f"{package['sha256'][:16]}...), signed by \"{manifest['signer']}\"")
    say(answer_check_line(key_id))
    run_dir = DEMO / "nginx"
    shutil.rmtree(run_dir, ignore_errors=True)
    unreadable = nginx_site.unreadable_for(site_root or DEMO / "release" / "site")
    if unreadable:
        say(f"Warning: nginx's workers cannot serve the site: {unreadable}")
    started["nginx"] = nginx_site.start(DEMO / "release" / "nginx" / "vorn-update.conf",
                                        run_dir)
    say(f"Update service: nginx with the kit's configuration on https://{SITES[0]} and "
        f"https://{SITES[1]}, loopback of this run's own network namespace")
    switches = updater_switches(arguments)
    say("Running: vorn_updater.exe " + " ".join(switches))
    log = INSTALL / "Updater" / "debug.log"
    log_before = log.read_text(errors="replace") if log.is_file() else ""
    # The installation's updater is this build's.
    shutil.copy(BUILD / "vorn_updater.exe", INSTALL / "Updater" / "vorn_updater.exe")
    before = snapshot()
    code = run_updater(switches)
    after = snapshot()
    nginx_site.stop(run_dir)
    started["nginx"] = None
    # Read once nginx has ended: it logs a request only after answering it.
    describe_requests(run_dir / "access.log", 0)
    describe_refusals(run_dir)
    describe_changes(before, after)
    log_now = log.read_text(errors="replace") if log.is_file() else ""
    if log_now != log_before:
        say("Diagnostic log (Updater\\debug.log):")
        for line in log_now[len(log_before):].splitlines():
            say("  " + line)
    else:
        say("No diagnostic log written.")
    say(f"vorn_updater.exe exit code: {code} ({meaning(code)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
