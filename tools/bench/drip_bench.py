#!/usr/bin/python3
"""Benchmark, not a test: what a server that drips its package costs a silent browser job under Wine with the engine's real bound (fewer than 64 KiB in any 60 s ends an attempt); prints the job's time, its exit code and the download requests."""
# Usage: tools/bench/drip_bench.py [--build build/win64-test] [--interval 1] [--step 100]
# Needs a win64-test build whose CTest fixtures have run once. Takes the
# machine-wide update-site port lock for the run (some three minutes).
import argparse
import sys
import tempfile
import time
import shutil
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

from conftest import Wine, site_ports_held  # noqa: E402
from update_rig import Installation, UpdateService, offer  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=str(SOURCE / "build" / "win64-test"))
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between drips")
    parser.add_argument("--step", type=int, default=100, help="bytes per drip")
    options = parser.parse_args()
    build = Path(options.build).resolve()
    wine = Wine(build)
    wine.prepare()
    work = Path(tempfile.mkdtemp(prefix="vorn-drip-bench-"))
    try:
        with site_ports_held():
            service = UpdateService(SOURCE, build, work / "service").start()
            try:
                url = (f"{{origin}}/drip?size=100000000&interval={options.interval}"
                       f"&step={options.step}")
                service.answer(browser=offer("3.0", url))
                install = Installation(wine, work / "install", build / "fake_installer.exe")
                started = time.monotonic()
                result = install.run(*install.args("--version=2.0"), timeout=1800)
                seconds = time.monotonic() - started
                drips = [r for r in service.requests() if r["path"].startswith("/drip")]
                rate = options.step / options.interval
                print(f"dripping body, {rate:.0f} bytes/s: exit code {result.returncode} after "
                      f"{seconds:.1f} s, {len(drips)} download attempts")
            finally:
                service.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
