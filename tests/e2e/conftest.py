"""End-to-end harness: runs the shipped vorn_updater.exe under this build
tree's Wine prefix (created and served by the CTest "wineprefix" fixture)
and reads its real exit code through winerun.exe."""

import os
import subprocess
from pathlib import Path

import pytest

BUILD_DIR = Path(os.environ.get("VORN_BUILD_DIR", "build/win64-test")).resolve()
SOURCE_DIR = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).parents[2])).resolve()
WINE_RUN = SOURCE_DIR / "cmake" / "wine-run.sh"


class Wine:
    """Starts Windows programs of the build tree under Wine."""

    def __init__(self, build_dir: Path):
        self.build_dir = build_dir
        self.prefix = build_dir / "wineprefix"

    def env(self, display: bool = False) -> dict:
        env = dict(os.environ, VORN_BUILD_DIR=str(self.build_dir))
        env["VORN_WINE_DISPLAY"] = "1" if display else "0"
        return env

    def command(self, program: str, *args: str) -> list:
        exe = self.build_dir / program
        return [str(WINE_RUN), str(self.build_dir / "winerun.exe"), str(exe), *args]

    def run(self, program: str, *args: str, display: bool = False, timeout: float = 120,
            cwd=None) -> subprocess.CompletedProcess:
        """Runs a program to its end; the result's returncode is the Windows
        exit code (its low byte), a crash shows as a non-zero code."""
        return subprocess.run(self.command(program, *args), env=self.env(display),
                              cwd=cwd or self.build_dir, capture_output=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def start(self, program: str, *args: str, display: bool = False,
              cwd=None) -> subprocess.Popen:
        """Starts a program and returns at once; wait() gives its exit code."""
        return subprocess.Popen(self.command(program, *args), env=self.env(display),
                                cwd=cwd or self.build_dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def windows_path(self, unix_path: Path) -> str:
        """The Z: drive path under which Wine sees a host path."""
        return "Z:" + str(Path(unix_path).resolve()).replace("/", "\\")


@pytest.fixture(scope="session")
def wine() -> Wine:
    if not (BUILD_DIR / "vorn_updater.exe").exists():
        pytest.fail(f"no vorn_updater.exe in {BUILD_DIR}")
    if not (BUILD_DIR / "wineprefix" / ".vorn-ready").exists():
        pytest.fail("the Wine prefix is not set up; run through ctest")
    return Wine(BUILD_DIR)
