#!/usr/bin/python3
"""Throughput benchmark: update checks per second answered by the release kit's nginx configuration (one worker) and by tools/update_service.py, measured with wrk on loopback."""
# Usage: tools/bench/service_bench.py [--build build/win64-test] [--seconds 10] [--connections 64]
#                                     [--rounds 3] [--compare-only]
# Prints figures; asserts nothing. Each service is measured with keep-alive
# (many checks per connection) and with a new TLS connection per check, as
# the updater makes them. wrk resumes the TLS session on its new connections;
# a new updater process cannot, so nginx is also measured with resumption off
# (a full handshake per check). The check is the browser's query of a 64-bit
# portable installation; nginx writes no access log while measured.
import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOOLS))
import nginx_site  # noqa: E402

QUERY = "/update.php?switches&64bit&lang=de&portable&version=1.0.0.0"


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_release(work: Path, stub: Path, ca: Path, port: int) -> Path:
    """A one-variant release signed by the test publisher; returns its nginx configuration."""
    portable = work / "dist" / "portable"
    portable.mkdir(parents=True)
    shutil.copy(stub, portable / "chrome.exe")
    release = work / "release.json"
    release.write_text(json.dumps({
        "package_url": "https://127.0.0.1/packages",
        "channels": {"stable": {"browser": {"version": "1.1.0.0",
                                            "portable": {"64bit": str(portable)}}}}}))
    subprocess.run([sys.executable, str(TOOLS / "release_kit.py"), "--release", str(release),
                    "--out", str(work / "out"), "--stub", str(stub),
                    "--cert", str(ca / "codesign.pem"), "--key", str(ca / "codesign.key"),
                    "--listen", f"127.0.0.1:{port}", "--tls-cert", str(ca / "server.pem"),
                    "--tls-key", str(ca / "server.key")], check=True, stdout=subprocess.DEVNULL)
    return work / "out" / "nginx" / "vorn-update.conf"


MINIMAL_CONF = """server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate "{ca}/server.pem";
    ssl_certificate_key "{ca}/server.key";
    ssl_protocols TLSv1.2 TLSv1.3;
    location = /update.php {{
        add_header Vorn-Version 1.1.0.0;
        add_header Vorn-Location https://127.0.0.1/packages/vorn-browser-1.1.0.0-portable-64bit-stable.exe;
        add_header Cache-Control "max-age=300";
        return 200 "";
    }}
}}
"""


def worker_cpu(master: int) -> float:
    """CPU seconds (user and system) the master's workers have used."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == master:
            total += int(fields[11]) + int(fields[12])
    return total / ticks


def compare(kit_conf: Path, work: Path, ca: Path, options) -> None:
    """The kit's configuration against a minimal hand-written one that gives
    the same answer to the same check (one variant, fixed headers), one
    worker, keep-alive, in alternating rounds; medians and their ratio."""
    port = free_port()
    minimal = work / "minimal.conf"
    minimal.write_text(MINIMAL_CONF.format(port=port, ca=ca))
    kit_port = int(re.search(r"listen 127\.0\.0\.1:(\d+)", kit_conf.read_text()).group(1))
    figures = {"kit": [], "minimal": []}
    cpu = {"kit": [], "minimal": []}
    for _ in range(options.rounds):
        for name, conf, at in (("kit", kit_conf, kit_port), ("minimal", minimal, port)):
            run_dir = work / f"nginx-{name}"
            master = nginx_site.start(conf, run_dir, workers=1, access_log=False)
            try:
                url = f"https://127.0.0.1:{at}{QUERY}"
                wrk(url, 1, options.connections, False)
                before = worker_cpu(master)
                rate, p99, notes = wrk(url, options.seconds, options.connections, False)
                used = worker_cpu(master) - before
            finally:
                nginx_site.stop(run_dir)
            figures[name].append(rate)
            cpu[name].append(1e6 * used / (rate * options.seconds))
            extra = f"; {', '.join(notes)}" if notes else ""
            print(f"  round: {name:<8} {rate:>9.0f} checks/s  worker CPU {cpu[name][-1]:.1f} "
                  f"us per check (p99 {p99}{extra})", flush=True)
    kit, least = statistics.median(figures["kit"]), statistics.median(figures["minimal"])
    print(f"release kit configuration   keep-alive, 1 worker  median {kit:>9.0f} checks/s  "
          f"worker CPU {statistics.median(cpu['kit']):.1f} us per check")
    print(f"minimal hand-written one    keep-alive, 1 worker  median {least:>9.0f} checks/s  "
          f"worker CPU {statistics.median(cpu['minimal']):.1f} us per check")
    paired = [k / m for k, m in zip(figures["kit"], figures["minimal"])]
    cpu_paired = [k / m for k, m in zip(cpu["kit"], cpu["minimal"])]
    print(f"ratio kit/minimal: {kit / least:.2f} of the medians; per round "
          f"{', '.join(f'{r:.2f}' for r in paired)} (median {statistics.median(paired):.2f}); "
          f"worker CPU per check kit/minimal {statistics.median(cpu_paired):.2f} "
          f"({options.rounds} rounds of {options.seconds} s each)")


def wrk(url: str, seconds: int, connections: int, close: bool) -> tuple:
    command = ["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--latency"]
    if close:
        command += ["-H", "Connection: close"]
    output = subprocess.run(command + [url], capture_output=True, text=True, check=True,
                            timeout=seconds + 60).stdout
    rate = float(re.search(r"Requests/sec:\s+([0-9.]+)", output).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    socket_errors = re.search(r"Socket errors: (.*)", output)
    latency = re.search(r"^\s+99%\s+(\S+)", output, re.M)
    notes = []
    if errors:
        notes.append(f"{errors.group(1)} non-2xx answers")
    if socket_errors:
        notes.append("socket errors " + socket_errors.group(1).strip())
    return rate, (latency.group(1) if latency else "?"), notes


def measure(name: str, url: str, options, runs=((False, "keep-alive"),
                                                (True, "new connection, resumed TLS"))):
    # A short warm-up, then the runs that count.
    wrk(url, 1, options.connections, False)
    for close, how in runs:
        connections = options.connections if not close else min(options.connections, 16)
        rate, p99, notes = wrk(url, options.seconds, connections, close)
        extra = f"; {', '.join(notes)}" if notes else ""
        print(f"{name:<30} {how:<30} {rate:>9.0f} checks/s  "
              f"({connections} connections, p99 {p99}{extra})", flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build/win64-test",
                        help="a Windows build tree (for vorn_package_stub.exe)")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=3,
                        help="alternating rounds of the kit's and the minimal configuration")
    parser.add_argument("--compare-only", action="store_true",
                        help="only the kit's configuration against the minimal one")
    options = parser.parse_args()
    stub = Path(options.build).resolve() / "vorn_package_stub.exe"
    if not stub.is_file():
        sys.exit(f"no {stub}: build a Windows preset first")
    work = Path(tempfile.mkdtemp(prefix="vorn-service-bench."))
    service_state = work / "service.json"
    try:
        ca = work / "ca"
        subprocess.run([sys.executable, str(TOOLS / "test_ca.py"), str(ca)], check=True)
        port = free_port()
        conf = make_release(work, stub, ca, port)
        compare(conf, work, ca, options)
        if options.compare_only:
            return 0
        nginx_site.start(conf, work / "nginx", workers=1, access_log=False)
        print(f"nginx {subprocess.run(['nginx', '-v'], capture_output=True, text=True).stderr.split('/')[-1].strip()}, "
              f"1 worker; wrk 2 threads, {options.seconds} s per figure; {QUERY}")
        measure("release kit nginx (1 worker)", f"https://127.0.0.1:{port}{QUERY}", options)
        nginx_site.stop(work / "nginx")
        nginx_site.start(conf, work / "nginx", workers=1, access_log=False, resume=False)
        measure("release kit nginx (1 worker)", f"https://127.0.0.1:{port}{QUERY}", options,
                ((True, "new connection, full handshake"),))
        nginx_site.stop(work / "nginx")

        scenario = work / "scenario.json"
        scenario.write_text(json.dumps({"update.php": {"status": 200, "headers": {
            "Vorn-Version": "1.1.0.0",
            "Vorn-Location": "https://127.0.0.1/packages/vorn-browser-1.1.0.0-portable-64bit-stable.exe"}}}))
        python_port = free_port()
        subprocess.run([sys.executable, str(TOOLS / "update_service.py"), "start",
                        "--state", str(service_state), "--cert", str(ca / "server.pem"),
                        "--key", str(ca / "server.key"), "--bind", f"127.0.0.1:{python_port}",
                        "--scenario", str(scenario), "--lifetime", "900"],
                       check=True, stdout=subprocess.DEVNULL)
        measure("tools/update_service.py", f"https://127.0.0.1:{python_port}{QUERY}", options)
    finally:
        nginx_site.stop(work / "nginx")
        subprocess.run([sys.executable, str(TOOLS / "update_service.py"), "stop",
                        "--state", str(service_state)])
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
