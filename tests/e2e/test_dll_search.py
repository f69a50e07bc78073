"""How the updater reaches its system DLLs, on the shipped executable: DLLs
planted under the names of the system DLLs the updater and the package
call, beside the updater and in the temporary folder the package runs from,
are not loaded by a whole silent update; and a silent run loads a DLL only
when it calls it (never the window's common controls).

Windows takes a DLL that is not a KnownDLL from a program's own folder
before System32. Wine by default takes its own builtin DLL whatever lies in
the folder, which would hide the fault; a per-program override
(HKCU\\Software\\Wine\\AppDefaults\\<program>\\DllOverrides, native first)
makes Wine look in the program's folder first, as Windows does, for the
programs of these tests only. The control test shows that, with it, a
program that imports those DLLs at load time does load the planted ones."""

import shutil
import time

import pytest

from conftest import SOURCE_DIR
from job_results import R
from update_rig import BROWSER_TITLE, make_package, offer, sign, temp_dir

pytestmark = pytest.mark.usefixtures("update_site_ports")

# What the updater calls beyond the KnownDLLs; the package calls cabinet.dll.
UPDATER_DLLS = [
    "bcrypt.dll", "comctl32.dll", "crypt32.dll", "winhttp.dll", "wininet.dll", "wintrust.dll"]
PACKAGE_DLLS = ["cabinet.dll"]
# Wine differs from Windows here: its own DLLs bind some of their imports on
# first use through the standard search, program folder first, whatever the
# program set with SetDefaultDllDirectories (Windows applies that setting to
# those loads too). Wine's WinHTTP binds crypt32.dll that way during the
# download's TLS handshake, and Wine's crypt32 binds bcrypt.dll the same way
# (seen: a planted bcrypt.dll was loaded and the run ended on "unimplemented
# function bcrypt.dll.BCryptCreateHash"), so a planted crypt32.dll or
# bcrypt.dll would be Wine's fault, not the updater's, and both are left out
# of the updater's folder here. The updater binds them by the same mechanism
# as the others, which the import check and the rest of this list show.
WINE_BINDS_ITSELF = {"crypt32.dll", "bcrypt.dll"}
PLANTED_BESIDE_UPDATER = [dll for dll in UPDATER_DLLS if dll not in WINE_BINDS_ITSELF]
UPDATER = "vorn_planted_updater.exe"
PACKAGE = "vorn_planted_package.exe"


@pytest.fixture
def native_first(wine):
    """native_first(program, dlls): Wine looks for `dlls` in the folder of
    `program` (a file name) before its own, until the test ends."""
    keys = []

    def prefer(program: str, dlls):
        key = "HKCU\\Software\\Wine\\AppDefaults\\" + program
        keys.append(key)
        for dll in dlls:
            assert wine.reg("add", key + "\\DllOverrides", "/v", dll[:-4], "/d",
                       "native,builtin", "/f") == 0

    yield prefer
    for key in keys:
        wine.reg("delete", key, "/f")


def plant(wine, folder, dlls) -> list:
    planted = []
    for dll in dlls:
        shutil.copyfile(wine.build_dir / "planted_dll.dll", folder / dll)
        planted.append(folder / dll)
    return planted


def marks(folder) -> list:
    """The DLLs planted in `folder` that a process loaded."""
    return sorted(p.name[:-len(".loaded")].lower() for p in folder.glob("*.loaded"))


def test_control_a_program_with_load_time_imports_loads_the_planted_dlls(
        wine, tmp_path, native_first):
    # The start-up benchmark's yardstick imports the updater's system DLLs at
    # load time, as the updater did before it delay-loaded them.
    program = tmp_path / "vorn_planted_control.exe"
    shutil.copyfile(wine.build_dir / "startup_bench_imports.exe", program)
    plant(wine, tmp_path, UPDATER_DLLS)
    native_first(program.name, UPDATER_DLLS)
    wine.run(str(program))
    # comctl32 comes from the side-by-side assembly that the manifest names,
    # before any folder is searched.
    assert marks(tmp_path) == ["crypt32.dll", "winhttp.dll", "wininet.dll", "wintrust.dll"]


def test_silent_update_with_planted_dlls_beside_the_updater_and_the_package(
        wine, service, install, tmp_path, native_first):
    tree = tmp_path / "tree"
    tree.mkdir()
    sign(wine.build_dir / "fake_installer.exe", tree / "chrome.exe", wine.build_dir / "testca")
    (tree / "chrome_elf.dll").write_bytes(b"new elf")
    package = make_package(SOURCE_DIR, wine.build_dir, tree, tmp_path / PACKAGE)
    service.add_file(PACKAGE, package)
    service.answer(browser=offer("3.0.0.0", "{origin}/files/" + PACKAGE))

    updater = install.updater_dir / UPDATER
    shutil.copyfile(install.exe, updater)
    temp = temp_dir(wine)
    planted = (plant(wine, install.updater_dir, PLANTED_BESIDE_UPDATER) +
               plant(wine, temp, PACKAGE_DLLS))
    native_first(UPDATER, PLANTED_BESIDE_UPDATER)
    native_first(PACKAGE, PACKAGE_DLLS)
    try:
        result = wine.run(str(updater), *install.args("--portable", "--version=2.0.0.5"),
                          env=install.env())
        # The probe (WinINet), the check and the download (WinHTTP), the
        # trust check (WinTrust) and the unpacking (Cabinet) ran, each with
        # System32's DLL.
        assert result.returncode == R.OK, result.stderr
        assert (install.app / "chrome.exe").read_bytes() == (tree / "chrome.exe").read_bytes()
        assert (install.app / "chrome_elf.dll").read_bytes() == b"new elf"
        assert marks(install.updater_dir) == []
        assert marks(temp) == []
    finally:
        for path in planted + [temp / PACKAGE] + list(temp.glob("*.loaded")):
            path.unlink(missing_ok=True)
        shutil.rmtree(temp / "QX_63DA7_PORTABLE.tmp", ignore_errors=True)


def loaded_modules(wine, program: str) -> set:
    result = wine.run("process_modules.exe", program, timeout=60)
    assert result.returncode == 0, result
    return set(result.stdout.decode().split())


def modules_during_download(wine, service, install, program: str, *args: str,
                            display: bool) -> set:
    """The modules of a run of the updater (copied as `program`) while its
    download drips, after the check and before the trust check."""
    updater = install.updater_dir / program
    shutil.copyfile(install.exe, updater)
    # 100 bytes every 0.1 s: the download lasts about 5 s, then the body is
    # no signed package and the job ends.
    service.answer(browser=offer("3.0.1", "{origin}/drip?size=5000&interval=0.1&step=100"))
    process = wine.start(str(updater), *install.args(*args), env=install.env(),
                         display=display)
    try:
        end = time.monotonic() + 30
        while not any(r["path"].startswith("/drip") for r in service.requests()):
            assert process.poll() is None and time.monotonic() < end, "no download started"
            time.sleep(0.05)
        time.sleep(0.5)  # well into the body
        modules = loaded_modules(wine, program)
    finally:
        if display:
            wine.driver("close", BROWSER_TITLE)
        wine.wait_exit(process, 60)
    return modules


def test_a_silent_run_loads_no_common_controls(wine, service, install):
    modules = modules_during_download(wine, service, install, "vorn_silent_modules.exe",
                                      "--version=3.0", display=False)
    # The probe's and the download's DLLs are there, found by the listing as
    # any other; the window's and the trust check's are not (yet).
    assert {"wininet.dll", "winhttp.dll"} <= modules, modules
    assert "comctl32.dll" not in modules
    assert "wintrust.dll" not in modules


def test_control_a_visible_run_loads_the_common_controls(display, service, install):
    modules = modules_during_download(display, service, install, "vorn_visible_modules.exe",
                                      "--qx-check-update", "--version=3.0", display=True)
    assert {"comctl32.dll", "wininet.dll", "winhttp.dll"} <= modules, modules
