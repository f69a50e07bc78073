#!/usr/bin/python3
"""Benchmark, not a test: a silent portable browser update with a large signed package over loopback HTTPS under Wine; prints each phase's wall time and the updater's peak working set."""
# Usage: tools/bench/update_benchmark.py [--build build/win64-test] [--mib 200] [--signed]
#                                      [--rounds N] [--flush-cost]
# --flush-cost runs the same update a second time with the package's stub
# told not to flush its files to disk (VORN_STUB_SKIP_FLUSH, honoured by
# test builds only), so the cost of writing the unpacked tree to disk before
# it is moved into place shows against the run without it.
# --signed runs the same update a second time through the test build's
# keyed copy of the updater (vorn_updater_signed.exe) with a signed answer,
# so the answer check, the download bounded by the signed size and the
# package's SHA-256 (computed over the bytes as they are written to the
# held file, before the trust check) show against the run without them.
# --rounds repeats every measurement, alternating, and prints the medians.
#
# Beside each update it measures, in the same run and against the same
# service, what the line and the disk allow: the bare WinHTTP loop fetching
# the same package (http_download_bench.exe bare), SHA-256 of the saved
# file (trust_check_bench.exe sha256) and the package unpacking itself into
# a new folder. The limit is the update's own check phase + max(bare loop,
# SHA-256) + unpack; the ratio is the update's total against it.
# Needs a win64-test build whose CTest fixtures have run once (Wine prefix,
# test CA in the prefix's Root store). Takes the machine-wide update-site
# port lock while the service runs on 127.0.0.1:443 and 127.0.0.2:443.
#
# The phases are read from outside, by polling every 5 ms:
#   check     start of the process until the download request reaches the
#             service (process start, site probe and the check request)
#   download  until the package file appears in the temporary directory
#             (the body goes to the job's partial file as it arrives, and the
#             complete file takes the package's name)
#   save      until the package file has its full size
#   trust     until the unpack folder appears (the signed size and SHA-256
#             compared, the trust check; a silent run does not wait for a
#             confirmation)
#   unpack    until "old_chrome.exe" appears in the application folder (the
#             stub has ended and the move began)
#   move      until the process ended
# The peak working set is VmHWM of the Wine process that runs the updater.
import argparse
import math
import statistics
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import Wine, site_ports_held  # noqa: E402
from update_rig import Installation, UpdateService, make_package, offer, sign, temp_dir  # noqa: E402
import results  # noqa: E402


def updater_pids(exe_name: str) -> list:
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes()
        except OSError:
            continue
        if exe_name.encode() in cmdline and b"winerun" not in cmdline:
            pids.append(int(entry.name))
    return pids


def peak_kib(pid: int) -> int:
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=str(SOURCE / "build" / "win64-test"))
    parser.add_argument("--mib", type=int, default=200)
    parser.add_argument("--signed", action="store_true",
                        help="also run with a signed answer through the keyed copy")
    parser.add_argument("--rounds", type=int, default=1,
                        help="repeat every measurement, alternating (default 1)")
    parser.add_argument("--flush-cost", action="store_true",
                        help="also run with the stub's flush left out")
    options = parser.parse_args()
    build = Path(options.build).resolve()
    wine = Wine(build)
    wine.prepare()
    work = Path(tempfile.mkdtemp(prefix="vorn-bench-"))
    try:
        tree = work / "tree"
        tree.mkdir()
        sign(build / "fake_installer.exe", tree / "chrome.exe", build / "testca")
        with open(tree / "payload.bin", "wb") as f:
            for _ in range(options.mib):
                f.write(os.urandom(1 << 20))
        started = time.monotonic()
        package = make_package(SOURCE, build, tree, work / "vorn_portable_bench.exe")
        print(f"package: {package.stat().st_size / 1048576:.1f} MiB, made and signed in "
              f"{time.monotonic() - started:.1f} s")
        shutil.rmtree(tree)

        # The trust check of this package against SHA-256 of the same file:
        # the trust check's own benchmark, each in its own process.
        times = {}
        for variant in ("trust", "sha256"):
            measured = wine.run("trust_check_bench.exe", variant, wine.windows_path(package),
                                timeout=600)
            line = measured.stdout.decode().strip()
            print(line)
            parsed = results.parse_line(line)
            times[variant] = parsed[1].get("ms", math.nan) if parsed else math.nan
        print(f"trust check / SHA-256 of the same file: {times['trust'] / times['sha256']:.2f}")

        with site_ports_held():
            labels = ["unsigned", "signed"] if options.signed else ["unsigned"]
            rounds = {label: [] for label in labels}
            for number in range(options.rounds):
                for label in labels:
                    print(f"=== round {number + 1} of {options.rounds}")
                    rounds[label].append(run(wine, build, work, package, signed=label == "signed"))
            if options.rounds > 1:
                print("--- medians over the rounds")
                for label in labels:
                    totals = [r["total"] for r in rounds[label]]
                    limits = [r["limit"] for r in rounds[label]]
                    ratios = [r["total"] / r["limit"] for r in rounds[label]]
                    print(f"{label:8s} total {statistics.median(totals):5.2f} s, limit "
                          f"{statistics.median(limits):5.2f} s, ratio "
                          f"{statistics.median(ratios):.2f} (rounds: "
                          f"{', '.join(f'{x:.2f}' for x in ratios)})")
            if options.flush_cost:
                flushed = statistics.median(r["total"] for r in rounds["unsigned"])
                unflushed = run(wine, build, work, package, signed=False, flush=False)["total"]
                print(f"whole update, files flushed by the stub: {flushed:.2f} s; "
                      f"not flushed: {unflushed:.2f} s; difference "
                      f"{flushed - unflushed:+.2f} s")
            if options.signed:
                signed = statistics.median(r["total"] for r in rounds["signed"])
                unsigned = statistics.median(r["total"] for r in rounds["unsigned"])
                print(f"whole update, signed answer and hash check: {signed:.2f} s; "
                      f"without: {unsigned:.2f} s; difference {signed - unsigned:+.2f} s")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        # The wineserver makes the programs' sockets: one left running would
        # serve the next run from this run's network namespace.
        subprocess.run([str(SOURCE / "cmake" / "wine-teardown.sh")], env=wine.env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def signed_offer(build: Path, package: Path) -> dict:
    """The offer of `package` with its answer signed by the keyed copy's
    current key, for the portable 32-bit variant the run asks for."""
    sys.path.insert(0, str(SOURCE / "tools"))
    import answer_statement
    answer = offer("3.0", "{origin}/files/" + package.name)
    size, digest = answer_statement.file_size_and_sha256(package)
    answer["signed"] = {"key": str(build / "answer_keys" / "current.key"), "statement": {
        "product": "browser", "variant": "portable-32bit", "channel": "stable",
        "version": "3.0", "location": "{origin}/files/" + package.name, "size": size,
        "sha256": digest, "expires": int(time.time()) + 3600}}
    return answer


def timed_line(wine, program: str, *args: str) -> float:
    """The ms= figure of a benchmark program's one result line."""
    measured = wine.run(program, *args, timeout=600)
    line = measured.stdout.decode().strip()
    parsed = results.parse_line(line)
    if measured.returncode != 0 or parsed is None or "ms" not in parsed[1]:
        sys.exit(f"{program} {args[0]}: {line!r} {measured.stderr.decode()!r}")
    return parsed[1]["ms"] / 1000


def limit_parts(wine, service, name: str, package: Path, work: Path) -> dict:
    """What the line and the disk allow this package, in seconds: the bare
    WinHTTP loop fetching it from the same service, SHA-256 of the file,
    and the package unpacking itself (its process included, as the update
    starts it)."""
    parts = {"bare loop": timed_line(wine, "http_download_bench.exe", "bare",
                                     service.origin() + "/files/" + name),
             "sha256": timed_line(wine, "trust_check_bench.exe", "sha256",
                                  wine.windows_path(package))}
    folder = work / "unpacked"
    shutil.rmtree(folder, ignore_errors=True)
    started = time.monotonic()
    unpacked = wine.run(str(package), "-s", "-d" + wine.windows_path(folder),
                        timeout=600)
    parts["unpack"] = time.monotonic() - started
    if unpacked.returncode != 0:
        sys.exit(f"the package did not unpack: {unpacked.stderr.decode()!r}")
    shutil.rmtree(folder, ignore_errors=True)
    return parts


def run(wine, build: Path, work: Path, package: Path, signed: bool, flush: bool = True) -> dict:
    """One silent portable update and the limit measured beside it; prints
    both and returns {"total", "limit"}."""
    label = ("signed" if signed else "unsigned") + ("" if flush else "-unflushed")
    print(f"--- the update with {'a signed' if signed else 'an unsigned'} answer "
          f"({'vorn_updater_signed.exe' if signed else 'vorn_updater.exe'})"
          f"{'' if flush else ', the stub not flushing'}")
    # Each round starts from a new installation and service folder.
    for folder in (work / f"service-{label}", work / f"install-{label}"):
        shutil.rmtree(folder, ignore_errors=True)
    service = UpdateService(SOURCE, build, work / f"service-{label}").start()
    try:
        name = package.name
        service.add_file(name, package)
        service.answer(browser=signed_offer(build, package) if signed else
                       offer("3.0", "{origin}/files/" + name))
        install = Installation(wine, work / f"install-{label}", build / "fake_installer.exe")
        if signed:
            shutil.copy2(build / "vorn_updater_signed.exe", install.exe)
        temp = temp_dir(wine)
        saved = temp / name
        saved.unlink(missing_ok=True)
        extract = temp / "QX_63DA7_PORTABLE.tmp"
        shutil.rmtree(extract, ignore_errors=True)
        size = package.stat().st_size
        marks = {}
        peak = 0
        t0 = time.monotonic()
        if not flush:
            install.env = lambda base=install.env: {**base(), "VORN_STUB_SKIP_FLUSH": "1"}
        process = install.start(*install.args("--portable", "--version=2.0"), display=False)
        pids = []
        while process.poll() is None:
            now = time.monotonic() - t0
            if "check" not in marks and len(service.requests()) >= 2:
                marks["check"] = now
            if "download" not in marks and saved.exists():
                marks["download"] = now
            if "save" not in marks and saved.exists() and saved.stat().st_size == size:
                marks["save"] = now
            if "trust" not in marks and extract.exists():
                marks["trust"] = now
            if "unpack" not in marks and (install.app / "old_chrome.exe").exists():
                marks["unpack"] = now
            if not pids:
                pids = updater_pids("vorn_updater.exe")
            for pid in pids:
                peak = max(peak, peak_kib(pid))
            time.sleep(0.005)
        marks["move"] = time.monotonic() - t0
        placed = install.app / "payload.bin"
        print(f"exit code: {process.returncode}; payload placed: "
              f"{placed.stat().st_size / 1048576 if placed.exists() else 0:.1f} MiB")
        previous = 0.0
        for phase in ("check", "download", "save", "trust", "unpack", "move"):
            if phase in marks:
                print(f"{phase:9s} {marks[phase] - previous:7.2f} s")
                previous = marks[phase]
            else:
                print(f"{phase:9s}    (not seen: shorter than one poll)")
        print(f"total     {marks['move']:7.2f} s")
        print(f"peak working set: {peak / 1024:.1f} MiB = {peak * 1024 / size:.2f} x the "
              f"package ({size / 1048576:.1f} MiB)")
        saved.unlink(missing_ok=True)
        shutil.rmtree(extract, ignore_errors=True)
        parts = limit_parts(wine, service, name, package, work)
        check = marks.get("check", 0.0)
        limit = check + max(parts["bare loop"], parts["sha256"]) + parts["unpack"]
        print("limit, same run: " + ", ".join(f"{k} {v:.2f} s" for k, v in parts.items()))
        print(f"limit     {limit:7.2f} s = check {check:.2f} + max(bare loop, sha256) "
              f"{max(parts['bare loop'], parts['sha256']):.2f} + unpack {parts['unpack']:.2f}")
        if "download" in marks:
            download = marks["download"] - check
            print(f"download / bare loop: {download / parts['bare loop']:.2f}")
        print(f"total / limit: {marks['move'] / limit:.2f}")
        return {"total": marks["move"], "limit": limit}
    finally:
        service.stop()


if __name__ == "__main__":
    main()
