#!/usr/bin/python3
"""Benchmark, not a test: what a silent run of the updater that finds nothing to do costs under Wine, against an empty Win32 program."""
# Usage: tools/bench/startup_bench.py [--build build/win64-test] [--runs 40] [--updater EXE]
#
# Times, under the build tree's Wine prefix (with its wineserver running),
# `wine64 PROGRAM` from start to exit for:
#   empty     a GUI program that ends at once (kernel32 and msvcrt only)
#   imports   one that ends at once but imports at load time every system
#             DLL the updater calls, with the updater's manifest
#   probe     one that only makes the reachability probe of the build's
#             primary update site, which every updater run makes
#   updater   vorn_updater.exe without switches: silent, no job, so it
#             probes the site and exits 4
# Each program is copied without its symbol table, as a Release build ships
# it (the test build keeps debug information, which Wine reads at start).
# The rounds interleave the programs; the figures are medians. The probe
# goes to the build's own update site, which must be on loopback; the
# machine-wide lock of those ports is held, so nothing answers there.
# --updater times another build of the updater in the same way (e.g. one
# saved before a change), with this tree's yardsticks.
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
WINE = "/usr/lib/wine/wine64"
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
from conftest import site_ports_held  # noqa: E402


def cached(build: Path, name: str) -> str:
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return ""


def loopback_origin(origin: str) -> bool:
    return re.fullmatch(r"https://127(\.\d{1,3}){3}(:\d+)?", origin) is not None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=str(SOURCE / "build" / "win64-test"))
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--updater", help="the updater to time (default: the build's)")
    options = parser.parse_args()
    build = Path(options.build).resolve()
    primary = cached(build, "VORN_UPDATE_PRIMARY_ORIGIN")
    mirror = cached(build, "VORN_UPDATE_MIRROR_ORIGIN")
    if not (loopback_origin(primary) and loopback_origin(mirror)):
        print(f"the build's update sites ({primary}, {mirror}) are not on loopback; "
              "use a build whose sites are (win64-test, win64-demo)", file=sys.stderr)
        return 2
    updater = Path(options.updater).resolve() if options.updater else build / "vorn_updater.exe"
    env = dict(os.environ, VORN_BUILD_DIR=str(build))
    subprocess.run([str(SOURCE / "cmake" / "wine-setup.sh")], env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    env.update(WINEPREFIX=str(build / "wineprefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
    env.pop("DISPLAY", None)
    work = Path(tempfile.mkdtemp(prefix="vorn-startup-bench-"))
    try:
        programs = {}
        for name, source in (("empty", build / "startup_bench_empty.exe"),
                             ("imports", build / "startup_bench_imports.exe"),
                             ("probe", build / "startup_bench_probe.exe"),
                             ("updater", updater)):
            copy = work / name / source.name
            copy.parent.mkdir()
            subprocess.run([cached(build, "CMAKE_STRIP") or "x86_64-w64-mingw32-strip",
                            "-o", str(copy), str(source)], check=True)
            programs[name] = copy
        arguments = {"probe": [primary]}
        expected = {"empty": 0, "imports": 0, "updater": 4}
        times = {name: [] for name in programs}
        with site_ports_held():
            for name, program in programs.items():  # a first, unmeasured run each
                subprocess.run([WINE, str(program), *arguments.get(name, [])], env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            for _ in range(options.runs):
                for name, program in programs.items():
                    started = time.perf_counter()
                    result = subprocess.run([WINE, str(program), *arguments.get(name, [])],
                                            env=env, stdin=subprocess.DEVNULL,
                                            capture_output=True, timeout=60)
                    times[name].append(time.perf_counter() - started)
                    if name in expected and result.returncode != expected[name]:
                        print(f"{name}: exit code {result.returncode}, expected {expected[name]}",
                              file=sys.stderr)
                        return 1
        empty = statistics.median(times["empty"])
        print(f"{options.runs} runs each, medians, under Wine ({build.name}); "
              f"updater: {updater}")
        for name in programs:
            median = statistics.median(times[name])
            print(f"  {name:8} {median * 1000:7.1f} ms  {median / empty:4.2f}x empty"
                  f"  (min {min(times[name]) * 1000:.1f}, max {max(times[name]) * 1000:.1f})")
        updater_median = statistics.median(times["updater"])
        print(f"silent run / empty program: {updater_median / empty:.2f}x; "
              f"/ same DLLs at load time: {updater_median / statistics.median(times['imports']):.2f}x; "
              f"/ the probe alone: {updater_median / statistics.median(times['probe']):.2f}x")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
