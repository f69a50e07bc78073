#!/usr/bin/python3
"""The benchmarks' one results parser: lines "<variant> key=value ..." as the benchmark programs print them, grouped by variant, with the summaries the benchmark scripts print."""
# Usage (from the benchmark scripts):
#   results.py http-download RESULTS BODY_BYTES
#   results.py trust-check RESULTS PACKAGE_BYTES
# As a module: parse_line(line), read_runs(lines), median(runs, variant, key),
# peak(runs, variant, key).
import statistics
import sys


def parse_line(line: str):
    """(variant, {key: number}) of one result line, or None for a line that is
    not one (a blank line, or text without "key=value" fields)."""
    parts = line.split()
    if len(parts) < 2 or any("=" not in part for part in parts[1:]):
        return None
    fields = {}
    for part in parts[1:]:
        key, _, value = part.partition("=")
        try:
            fields[key] = float(value)
        except ValueError:
            return None
    return parts[0], fields


def read_runs(lines) -> dict:
    """{variant: [fields of each run]} of every result line, in order."""
    runs = {}
    for line in lines:
        parsed = parse_line(line)
        if parsed is not None:
            runs.setdefault(parsed[0], []).append(parsed[1])
    return runs


def median(runs: dict, variant: str, key: str = "ms") -> float:
    return statistics.median(run[key] for run in runs[variant])


def peak(runs: dict, variant: str, key: str) -> float:
    return max(run[key] for run in runs[variant])


def need(runs: dict, variants) -> None:
    missing = [v for v in variants if v not in runs]
    if missing:
        sys.exit(f"no result line of {', '.join(missing)}")


def http_download(runs: dict, size: int) -> None:
    need(runs, ("bare", "engine", "store"))
    for variant, rs in runs.items():
        bad = [r for r in rs if r["bytes"] != size]
        if bad:
            sys.exit(f"{variant}: a run received {bad[0]['bytes']:.0f} bytes, not {size}")
    ms = {v: median(runs, v) for v in runs}
    print(f"body: {size} bytes ({size / 1048576:.0f} MiB), {len(runs['engine'])} rounds")
    print(f"median wall time: bare {ms['bare']:.0f} ms, engine {ms['engine']:.0f} ms, "
          f"ratio {ms['engine'] / ms['bare']:.3f} (target 1.10); bare loop keeping the body "
          f"{ms['store']:.0f} ms, engine against it {ms['engine'] / ms['store']:.3f}")
    print(f"engine peak working set {peak(runs, 'engine', 'peak_ws') / size:.3f} x body, "
          f"peak commit {peak(runs, 'engine', 'peak_commit') / size:.3f} x body (target 1.3); "
          f"bare peak working set {peak(runs, 'bare', 'peak_ws') / 1048576:.0f} MiB")


def trust_check(runs: dict, size: int) -> None:
    need(runs, ("trust", "sha256"))
    for variant, rs in runs.items():
        if any(r["result"] != 1 for r in rs):
            sys.exit(f"{variant}: a run did not pass (result 0)")
    ms = {v: median(runs, v) for v in runs}
    ws = {v: peak(runs, v, "peak_ws") for v in runs}
    mib = size / 1048576
    print(f"package: {size} bytes ({mib:.0f} MiB), {len(runs['trust'])} rounds")
    print(f"median wall time: IsPackageTrusted {ms['trust']:.0f} ms "
          f"({mib / (ms['trust'] / 1000):.0f} MiB/s), SHA-256 {ms['sha256']:.0f} ms "
          f"({mib / (ms['sha256'] / 1000):.0f} MiB/s), ratio {ms['trust'] / ms['sha256']:.2f}")
    print(f"peak working set: IsPackageTrusted {ws['trust'] / 1048576:.0f} MiB "
          f"({ws['trust'] / size:.2f} x package), SHA-256 {ws['sha256'] / 1048576:.0f} MiB")


SUMMARIES = {"http-download": http_download, "trust-check": trust_check}


def main(argv) -> int:
    usage = f"usage: results.py {'|'.join(SUMMARIES)} RESULTS BYTES"
    if argv[:1] in (["-h"], ["--help"]):
        print(usage + "\n\n" + __doc__.strip())
        return 0
    if len(argv) != 3 or argv[0] not in SUMMARIES:
        sys.exit(usage)
    with open(argv[1], encoding="utf-8") as f:
        SUMMARIES[argv[0]](read_runs(f), int(argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
