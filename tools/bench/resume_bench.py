#!/usr/bin/python3
"""Benchmark, not a test: a 200 MiB signed installer over a line that drops the connection after every 80 MiB it sends, with the server answering ranges (the download continues) and ignoring them (every attempt starts again); prints the bytes fetched, the time and the job's result."""
# Usage: tools/bench/resume_bench.py [--build build/win64-test] [--mib 200] [--drop-mib 80]
# Needs a win64-test build whose CTest fixtures have run once (Wine prefix,
# test CA in the prefix's Root store). Takes the machine-wide update-site
# port lock while the service runs on 127.0.0.1:443 and 127.0.0.2:443.
# The bytes fetched are counted from the service's request log: each answer
# sends from the offset its Range asked (0 without one) up to the drop or
# the end of the file.
import argparse
import json
import random
import shutil
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

from conftest import Wine, site_ports_held  # noqa: E402
from update_rig import Installation, UpdateService, offer, sign, temp_dir  # noqa: E402

MIB = 1 << 20
PARTIAL = "vorn_browser_download.partial"


def fetched_bytes(requests: list, path: str, size: int, drop: int) -> int:
    total = 0
    for entry in requests:
        if entry["path"] != path:
            continue
        wanted = entry["headers"].get("Range", "bytes=0-")
        start = int(wanted[len("bytes="):-1])
        total += min(drop, size - start)
    return total


def run(wine, build: Path, work: Path, package: Path, drop: int, ranges: bool) -> None:
    service = UpdateService(SOURCE, build, work / ("service-" + str(ranges))).start()
    try:
        name = "vorn_resume_bench.exe"
        service.add_file(name, package)
        (service.files / (name + ".serve.json")).write_text(
            json.dumps({"etag": "bench", "ranges": ranges, "drop_every": drop}))
        service.answer(browser=offer("3.0", "{origin}/ranged/" + name))
        install = Installation(wine, work / ("install-" + str(ranges)), build / "fake_installer.exe")
        temp = temp_dir(wine)
        for leftover in (temp / name, temp / PARTIAL, temp / (PARTIAL + ".info")):
            leftover.unlink(missing_ok=True)
        started = time.monotonic()
        result = install.run(*install.args("--version=2.0"), timeout=1800)
        seconds = time.monotonic() - started
        size = package.stat().st_size
        fetched = fetched_bytes(service.requests(), "/ranged/" + name, size, drop)
        label = "with resume   " if ranges else "without resume"
        print(f"{label}: exit code {result.returncode}, fetched {fetched / MIB:.1f} MiB "
              f"of a {size / MIB:.1f} MiB package in {seconds:.1f} s "
              f"({len([r for r in service.requests() if r['path'] == '/ranged/' + name])} requests)")
        for leftover in (temp / name, temp / PARTIAL, temp / (PARTIAL + ".info")):
            leftover.unlink(missing_ok=True)
    finally:
        service.stop()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=str(SOURCE / "build" / "win64-test"))
    parser.add_argument("--mib", type=int, default=200)
    parser.add_argument("--drop-mib", type=int, default=80)
    options = parser.parse_args()
    build = Path(options.build).resolve()
    wine = Wine(build)
    wine.prepare()
    work = Path(tempfile.mkdtemp(prefix="vorn-resume-bench-"))
    try:
        padded = work / "padded.exe"
        shutil.copyfile(build / "fake_installer.exe", padded)
        rng = random.Random(1)
        with open(padded, "ab") as f:
            for _ in range(options.mib):
                f.write(rng.randbytes(MIB))
        package = sign(padded, work / "package.exe", build / "testca")
        padded.unlink()
        with site_ports_held():
            for ranges in (True, False):
                run(wine, build, work, package, options.drop_mib * MIB, ranges)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
