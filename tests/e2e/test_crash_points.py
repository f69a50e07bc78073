"""Every crash point of an installation, on the shipped executable of the
test build under Wine. A test build ends itself (TerminateProcess) right
after the Nth file mutation of its installation when VORN_CRASH_AFTER_MUTATION
is N, and the package's stub likewise with VORN_STUB_CRASH_AFTER_MUTATION
(support/crash_points_win.h). For every N of each flow, from 1 until the run
gets through without reaching N: after the crash the installation must hold
a build that starts (its chrome.exe and that build's version folder whole,
file by file the old build's or the new one's, no file of the folder torn),
and the next, normal run must end with the success code and leave the new
build whole. The table of points is printed.

A crash point is a process ended in the middle, as a kill is: what the
system already took stays. It is not a power cut, which can also drop data
the system had not written yet (the package flushes every file before it
reports success; Wine cannot show that part)."""

import shutil

import pytest

from conftest import SOURCE_DIR
from job_results import R
from update_rig import FakeBrowser, flash_offer, make_package, offer, sign, temp_dir, tree

pytestmark = pytest.mark.usefixtures("update_site_ports")

CRASHED = 222  # kCrashPointExit
OLD_VERSION, NEW_VERSION = "2.0.0.5", "3.0.0.0"


def write_tree(root, files: dict):
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)


@pytest.fixture(scope="module")
def builds(wine, tmp_path_factory) -> dict:
    """The old installation's files and the new build's, and their packages:
    small trees (a version folder with a subfolder, a folder both builds
    share, a top-level file) so that every point of a flow can be tried."""
    out = tmp_path_factory.mktemp("crash-builds")
    old_chrome = (wine.build_dir / "fake_installer.exe").read_bytes()
    new_chrome_path = sign(wine.build_dir / "fake_installer.exe", out / "chrome.exe",
                           wine.build_dir / "testca")
    old = {"chrome.exe": old_chrome,
           f"{OLD_VERSION}/resources.pak": b"old resources",
           f"{OLD_VERSION}/locales/en.pak": b"old en",
           "Locales/en-US.pak": b"old locale",
           "Locales/de.pak": b"old de",
           "chrome_elf.dll": b"old elf"}
    new = {"chrome.exe": new_chrome_path.read_bytes(),
           f"{NEW_VERSION}/resources.pak": b"new resources" * 100,
           f"{NEW_VERSION}/locales/en.pak": b"new en",
           "Locales/en-US.pak": b"new locale",
           "Locales/fr.pak": b"new fr",
           "chrome_elf.dll": b"new elf"}
    assert old["chrome.exe"] != new["chrome.exe"]
    write_tree(out / "new", new)
    plugin_dll = (wine.build_dir / "support_fixture_dll.dll").read_bytes()
    old_plugin = {"pepflashplayer.dll": plugin_dll, "manifest.json": b"old"}
    new_plugin = {"pepflashplayer.dll": plugin_dll, "manifest.json": b'{"version": "33.0"}',
                  "resources/strings.txt": b"new strings"}
    write_tree(out / "plugin", new_plugin)
    # The same build carrying the next updater in its "Updater" folder.
    old_updater = (wine.build_dir / "vorn_updater.exe").read_bytes()
    new_updater = (wine.build_dir / "vorn_updater_next.exe").read_bytes()
    write_tree(out / "with-updater", {**new, "Updater/vorn_updater.exe": new_updater})
    return {"old": old, "new": new, "old_plugin": old_plugin, "new_plugin": new_plugin,
            "old_updater": old_updater, "new_updater": new_updater,
            "portable": make_package(SOURCE_DIR, wine.build_dir, out / "new", out / "p.exe"),
            "with updater": make_package(SOURCE_DIR, wine.build_dir, out / "with-updater",
                                         out / "u.exe"),
            "plugin": make_package(SOURCE_DIR, wine.build_dir, out / "plugin", out / "f.exe")}


def files_of(folder) -> dict:
    return {name: content for name, content in tree(folder).items() if content is not None}


def reset(install, builds):
    """The installation as before any update: the old build and the old
    plug-in, nothing else beside the updater."""
    for entry in list(install.app.iterdir()):
        if entry.name != "updater":
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
    for entry in list(install.updater_dir.iterdir()):
        shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
    (install.updater_dir / "vorn_updater.exe").write_bytes(builds["old_updater"])
    write_tree(install.app, builds["old"])
    write_tree(install.flash_dir, builds["old_plugin"])
    for leftover in ("QX_63DA7_PORTABLE.tmp", "QX_63DA7_PEPPER.tmp"):
        shutil.rmtree(temp_dir(install.wine) / leftover, ignore_errors=True)


def build_state(install, builds) -> str:
    """'old' or 'new': which build the application folder's chrome.exe
    starts, once checked whole; raises AssertionError when none would."""
    app = install.app
    assert (app / "chrome.exe").exists(), "no chrome.exe"
    chrome = (app / "chrome.exe").read_bytes()
    which = "old" if chrome == builds["old"]["chrome.exe"] else "new"
    assert chrome == builds[which]["chrome.exe"], "chrome.exe is neither build's"
    version = OLD_VERSION if which == "old" else NEW_VERSION
    own = {k[len(version) + 1:]: v for k, v in builds[which].items() if k.startswith(version + "/")}
    assert files_of(app / version) == own, f"version folder {version} is not whole"
    staged = app / "new_chrome.exe"
    if staged.exists():
        # The browser takes a staged executable over: its build must be whole.
        assert staged.read_bytes() == builds["new"]["chrome.exe"], "new_chrome.exe torn"
        new_own = {k[len(NEW_VERSION) + 1:]: v for k, v in builds["new"].items()
                   if k.startswith(NEW_VERSION + "/")}
        assert files_of(app / NEW_VERSION) == new_own, "new_chrome.exe without its version folder"
    # No file of the folder torn: each is the old build's or the new one's;
    # what a placement keeps of the files it replaces, the old build's.
    old_contents = set(builds["old"].values())
    for name, content in files_of(app).items():
        if name.startswith("vorn_updater_old_files/"):
            assert content in old_contents, f"{name} is no file of the old build"
            continue
        if name.startswith(("updater/", OLD_VERSION + "/", NEW_VERSION + "/")):
            continue
        base = "chrome.exe" if name in ("old_chrome.exe", "new_chrome.exe") else name
        assert content in (builds["old"].get(base), builds["new"].get(base)), f"{name} torn"
    return which


def updater_state(install, builds) -> str:
    """'old' or 'new' for the updater's executable, whole; 'between' for the
    one state that renaming a running image away cannot avoid: right after
    the running one was renamed to old_vorn_updater.exe (whole) and before
    the new one, whole beside it as new_vorn_updater.exe, was renamed in."""
    folder = install.updater_dir
    exe = folder / "vorn_updater.exe"
    if not exe.exists():
        assert (folder / "old_vorn_updater.exe").read_bytes() == builds["old_updater"]
        assert (folder / "new_vorn_updater.exe").read_bytes() == builds["new_updater"]
        return "between"
    content = exe.read_bytes()
    assert content in (builds["old_updater"], builds["new_updater"]), "vorn_updater.exe torn"
    for leftover in ("old_vorn_updater.exe", "new_vorn_updater.exe"):
        if (folder / leftover).exists():
            assert (folder / leftover).read_bytes() in (builds["old_updater"],
                                                        builds["new_updater"]), leftover
    return "old" if content == builds["old_updater"] else "new"


def plugin_state(install, builds) -> str:
    """'old' or 'new' for a whole "PepperFlash", or 'between' for the one
    state a swap of folders cannot avoid (no "PepperFlash" between its two
    renames, the old plug-in whole as "PepperFlash_old" and the new one whole
    waiting), which the next run finishes first. A waiting "PepperFlash_new"
    is always whole."""
    dirs = {p.name: files_of(p) for p in install.updater_dir.iterdir() if p.is_dir()}
    if "PepperFlash_new" in dirs:
        assert dirs["PepperFlash_new"] == builds["new_plugin"], "PepperFlash_new not whole"
    if "PepperFlash" not in dirs:
        assert dirs.get("PepperFlash_old") == builds["old_plugin"], "no plug-in anywhere"
        assert "PepperFlash_new" in dirs, "no plug-in anywhere"
        return "between"
    which = "old" if dirs["PepperFlash"] == builds["old_plugin"] else "new"
    assert dirs["PepperFlash"] == builds[which + "_plugin"], "PepperFlash not whole"
    return which


def run_once(wine, install, args, crash_variable=None, crash_at=None):
    env = install.env()
    if crash_variable:
        env[crash_variable] = str(crash_at)
    return wine.run(str(install.exe), *install.args(*args), env=env, timeout=120)


# Each flow: its arguments, the fake browser's events, the variable that
# sets its crash point, and whether it checks the plug-in, the browser, or
# the browser with the updater (a release that carries the next updater).
FLOWS = {
    "browser closed": (["--portable", f"--version={OLD_VERSION}"], [],
                       "VORN_CRASH_AFTER_MUTATION", "browser"),
    "browser running": (["--portable", f"--version={OLD_VERSION}"], ["running"],
                        "VORN_CRASH_AFTER_MUTATION", "browser"),
    "browser closed, new updater": (["--portable", f"--version={OLD_VERSION}"], [],
                                    "VORN_CRASH_AFTER_MUTATION", "updater"),
    "browser running, new updater": (["--portable", f"--version={OLD_VERSION}"], ["running"],
                                     "VORN_CRASH_AFTER_MUTATION", "updater"),
    "package stub": (["--portable", f"--version={OLD_VERSION}"], [],
                     "VORN_STUB_CRASH_AFTER_MUTATION", "browser"),
    "plug-in swap": (["--pepper-version=32.0"], [], "VORN_CRASH_AFTER_MUTATION", "plugin"),
}


@pytest.mark.parametrize("flow", list(FLOWS))
def test_every_crash_point_leaves_a_startable_build_the_next_run_finishes(
        wine, service, install, builds, tmp_path, flow):
    args, events, variable, checks = FLOWS[flow]
    package, made = {"plugin": ("f.exe", "plugin"), "browser": ("p.exe", "portable"),
                     "updater": ("u.exe", "with updater")}[checks]
    service.add_file(package, builds[made])
    if checks == "plugin":
        service.answer(flash=flash_offer("33.0", "{origin}/files/" + package))
    else:
        service.answer(browser=offer(NEW_VERSION, "{origin}/files/" + package))
    browser = FakeBrowser(wine, install, tmp_path / "browser", events=events) if events else None
    points = []
    try:
        for n in range(1, 200):
            reset(install, builds)
            crashed = run_once(wine, install, args, variable, n)
            if variable == "VORN_STUB_CRASH_AFTER_MUTATION" and crashed.returncode != R.OK:
                # The stub ended in the middle: the updater read its exit
                # code and moved nothing.
                assert crashed.returncode == R.PORTABLE_NO_CHROME_EXE, (n, crashed.stderr)
                own = {"updater/vorn_updater.exe", "updater/debug.log"}
                assert {k: v for k, v in files_of(install.app).items() if k not in own} == {
                    **builds["old"], **{"updater/PepperFlash/" + k: v
                                        for k, v in builds["old_plugin"].items()}}, n
                state = "untouched"
            elif crashed.returncode == CRASHED:
                state = plugin_state(install, builds) if checks == "plugin" \
                    else build_state(install, builds)
                if checks == "updater":
                    state += ", updater " + updater_state(install, builds)
            else:
                assert crashed.returncode == R.OK, (n, crashed.stderr)
                if checks == "updater":
                    assert updater_state(install, builds) == "new", n
                break
            if state.endswith("updater between"):
                # No vorn_updater.exe for the browser to start: the one
                # point of the flow that no next run can finish. Counted
                # below.
                points.append(state)
                continue
            finished = run_once(wine, install, args)
            assert finished.returncode == R.OK, (n, state, finished.stderr)
            if checks == "plugin":
                after = plugin_state(install, builds)
                waiting = (install.updater_dir / "PepperFlash_new").exists()
                # Swapped in, or (a run that finds a new plug-in waiting
                # ends at once) waiting whole for the browser.
                assert after == "new" or (after == "old" and waiting), (n, state, after)
            else:
                assert build_state(install, builds) in ("new", "old"), n
                staged = (install.app / "new_chrome.exe").exists()
                installed = (install.app / "chrome.exe").read_bytes() == \
                    builds["new"]["chrome.exe"]
                assert (staged if events else installed), (n, state)
                assert files_of(install.app / NEW_VERSION) == {
                    k[len(NEW_VERSION) + 1:]: v for k, v in builds["new"].items()
                    if k.startswith(NEW_VERSION + "/")}, n
                if checks == "updater":
                    assert updater_state(install, builds) == "new", (n, state)
            points.append(state)
    finally:
        if browser:
            assert browser.release() == 0
        (temp_dir(wine) / package).unlink(missing_ok=True)
    counts = {s: points.count(s) for s in sorted(set(points))}
    print(f"\ncrash points, {flow}: {len(points)} points, states after the crash {counts}, "
          f"0 failures")
    assert points, "the flow made no file mutation at all"
    if checks == "plugin":
        # The one window of the swap: right after "PepperFlash" was renamed
        # away (and given its new name's access), before the new one was
        # renamed in. Windows renames no folder over another.
        between = [n for n, state in enumerate(points) if state == "between"]
        assert len(between) <= 2 and between == list(range(between[0], between[0] + len(between))), \
            points
    if checks == "updater":
        # A running image can be renamed, not replaced: between renaming the
        # running executable away and renaming the new one in, exactly one
        # mutation point, the executable is missing (Windows and Wine alike).
        assert [s.endswith("updater between") for s in points].count(True) == 1, points


def test_a_placement_cut_short_by_an_earlier_version_is_finished(wine, service, install, builds):
    # An earlier version of the updater renamed chrome.exe away first: a run
    # it never finished left the old browser only as old_chrome.exe. That
    # file is the browser now: it comes back as chrome.exe (never removed),
    # and the update goes on.
    service.add_file("p.exe", builds["portable"])
    service.answer(browser=offer(NEW_VERSION, "{origin}/files/p.exe"))
    reset(install, builds)
    (install.app / "chrome.exe").rename(install.app / "old_chrome.exe")
    result = run_once(wine, install, ["--portable", f"--version={OLD_VERSION}"])
    assert result.returncode == R.OK, result.stderr
    assert build_state(install, builds) == "new"
    assert (install.app / "old_chrome.exe").read_bytes() == builds["old"]["chrome.exe"]
    (temp_dir(wine) / "p.exe").unlink()
