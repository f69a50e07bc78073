"""The versions report from a generated access log in nginx's combined
format: clients per version per day and variant, each client once a day
with its last version, the share on the newest release, and the chart."""

import datetime
import gzip
import os
import random
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pytest
from conftest import TOOLS

DAY0 = datetime.datetime(2026, 12, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))
# Clients of each variant on each day: {version: clients}.
PLAN = {
    ("browser", "portable-64bit", "stable", "switches&64bit&portable&version={v}"):
        [{"1.0.0.0": 600, "1.1.0.0": 400}, {"1.0.0.0": 300, "1.1.0.0": 500, "1.2.0.0": 200},
         {"1.1.0.0": 200, "1.2.0.0": 800}],
    ("browser", "installer-32bit", "stable", "switches&lang=de&version={v}"):
        [{"1.1.0.0": 50}, {"1.1.0.0": 30, "1.2.0.0": 20}, {"1.2.0.0": 60}],
    ("plugin", "64bit", "testing",
     "switches&pepper-version={v}&64bit&qx-check-update&qx-testing-update"):
        [{"32.0.0.466": 90, "32.0.0.470": 10}, {"32.0.0.470": 100}, {"32.0.0.470": 70}],
}


def line(address, when, target, status=200, method="GET"):
    stamp = when.strftime("%d/%b/%Y:%H:%M:%S %z")
    return (f'{address} - - [{stamp}] "{method} {target} HTTP/1.1" {status} 0 "-" '
            f'"Vorn Update"\n')


def generate(folder):
    """Two logs (the older one rotated and compressed), with the expected table."""
    generator = random.Random(6)
    lines, expected = [], {}
    for (product, variant, channel, query), days in PLAN.items():
        path = "/update.php" if product == "browser" else "/update_pepper.php"
        for day, versions in enumerate(days):
            # Checks from 01:00 to 20:00 local time: one UTC day.
            period = (DAY0 + datetime.timedelta(days=day, hours=12)).astimezone(
                datetime.timezone.utc).strftime("%Y-%m-%d")
            expected[(product, variant, channel, period)] = versions
            number = 0
            for version, count in versions.items():
                for _ in range(count):
                    number += 1
                    address = f"10.{hash(variant) % 200}.{number // 250}.{number % 250}"
                    when = DAY0 + datetime.timedelta(days=day, hours=generator.randrange(2, 20),
                                                     minutes=generator.randrange(60))
                    # Earlier checks the same day with an older version and
                    # repeats: the client counts once, with its last version.
                    lines.append(line(address, when - datetime.timedelta(hours=1),
                                      path + "?" + query.format(v="0.9.0.0")))
                    lines.append(line(address, when, path + "?" + query.format(v=version)))
                    lines.append(line(address, when, path + "?" + query.format(v=version)))
    # What is no answered check.
    lines += [line("10.9.9.9", DAY0, "/update.php?switches&version=9.0.0.0", status=304),
              line("10.9.9.9", DAY0, "/update.php?switches&version=9.0.0.0", method="POST"),
              line("10.9.9.9", DAY0, "/packages/vorn-browser-9.0.0.0-installer-32bit-stable.exe"),
              "garbage line\n"]
    generator.shuffle(lines)
    half = len(lines) // 2
    with gzip.open(folder / "access.log.1.gz", "wt") as f:
        f.writelines(lines[:half])
    (folder / "access.log").write_text("".join(lines[half:]))
    return expected


def test_report_table_and_chart(tmp_path):
    expected = generate(tmp_path)
    chart = tmp_path / "versions.svg"
    result = subprocess.run([sys.executable, str(TOOLS / "release_kit.py"), "report",
                             "--log", str(tmp_path / "access.log.1.gz"),
                             "--log", str(tmp_path / "access.log"), "--svg", str(chart)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    print(result.stdout)
    assert result.stdout.endswith(f"chart: {chart}\n")
    sections = result.stdout[:-len(f"chart: {chart}\n")].strip().split("\n\n")
    assert len(sections) == 3
    for section in sections:
        title, header, *rows = section.splitlines()
        product, variant, channel = title.split()[:3]
        columns = header.split()[1:-3]  # versions, then "clients", "on newest"
        newest = title.split("newest release ")[1].rstrip(")")
        assert newest == max((v for v in columns if v != "unknown"),
                             key=lambda v: [int(p) for p in v.split(".")])
        for row in rows:
            period, *cells = row.split()
            counts = dict(zip(columns, map(int, cells[:len(columns)])))
            want = expected[(product, variant, channel, period)]
            assert {v: n for v, n in counts.items() if n} == want, (title, period)
            total = sum(want.values())
            assert int(cells[len(columns)]) == total
            assert cells[-1] == f"{100.0 * want.get(newest, 0) / total:.1f}%"
        assert len(rows) == 3
    # The chart is SVG with a bar segment per version and day.
    root = ElementTree.parse(chart).getroot()
    bars = [e for e in root.iter("{http://www.w3.org/2000/svg}rect") if e.find(
        "{http://www.w3.org/2000/svg}title") is not None]
    assert len(bars) == sum(len(days) for variants in PLAN.values() for days in variants)
    heights = {b.find("{http://www.w3.org/2000/svg}title").text: float(b.get("height"))
               for b in bars}
    assert heights["2026-12-03: 800 on 1.2.0.0"] == pytest.approx(
        4 * heights["2026-12-03: 200 on 1.1.0.0"], rel=0.01)
    # Renders (librsvg, where installed: ImageMagick hands SVG to it or to inkscape).
    if shutil.which("rsvg-convert"):
        subprocess.run(["rsvg-convert", "-o", str(tmp_path / "versions.png"), str(chart)],
                       check=True, timeout=60)
        assert (tmp_path / "versions.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_newest_from_the_release(tmp_path, dist, identities):
    from conftest import run_kit
    release = {"package_url": "https://127.0.0.1/packages",
               "channels": {"stable": {"browser": {"version": "1.1.0.0",
                                                   "portable": {"64bit": str(dist / "portable64")}}}}}
    made = run_kit(release, tmp_path / "out", "--cert", str(identities.cert), "--key",
                   str(identities.key))
    assert made.returncode == 0, made.stderr
    generate(tmp_path)
    result = subprocess.run([sys.executable, str(TOOLS / "release_kit.py"), "report",
                             "--log", str(tmp_path / "access.log"),
                             "--log", str(tmp_path / "access.log.1.gz"),
                             "--out", str(tmp_path / "out")], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    section = next(s for s in result.stdout.split("\n\n")
                   if s.startswith("browser portable-64bit stable"))
    assert "(newest release 1.1.0.0)" in section
    # The last day: 200 of 1000 clients on 1.1.0.0, though 1.2.0.0 was seen.
    assert section.splitlines()[-1].split()[-1] == "20.0%"
    # A variant the release has no build for has no newest release and no
    # share, whatever versions its clients report.
    section = next(s for s in result.stdout.split("\n\n")
                   if s.startswith("browser installer-32bit stable"))
    title, _, *rows = section.splitlines()
    assert title.endswith("(no release offered)"), title
    assert [row.split()[-1] for row in rows] == ["-", "-", "-"], section


def report_of(tmp_path, lines, *arguments, env=None):
    (tmp_path / "access.log").write_text("".join(lines))
    return subprocess.run([sys.executable, str(TOOLS / "release_kit.py"), "report",
                           "--log", str(tmp_path / "access.log"), *arguments],
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, **(env or {})))


CHECK = "/update.php?switches&64bit&portable&version=1.1.0.0"


def test_periods_are_utc_days_whatever_the_log_and_server_time_zones(tmp_path):
    """Two checks whose UTC day is neither their logged offset's day nor
    the server's (TZ at UTC+9)."""
    east = datetime.timezone(datetime.timedelta(hours=1))
    west = datetime.timezone(datetime.timedelta(hours=-5))
    lines = [line("10.0.0.1", datetime.datetime(2026, 12, 2, 0, 30, tzinfo=east), CHECK),
             line("10.0.0.2", datetime.datetime(2026, 12, 1, 23, 30, tzinfo=west), CHECK)]
    for bucket, periods in (("day", ["2026-12-01", "2026-12-02"]),
                            ("hour", ["2026-12-01 23:00", "2026-12-02 04:00"])):
        result = report_of(tmp_path, lines, "--bucket", bucket, env={"TZ": "JST-9"})
        assert result.returncode == 0, result.stderr
        rows = result.stdout.strip().splitlines()[2:]
        assert [row[2:18].strip() for row in rows] == periods, result.stdout


def test_a_panel_of_few_clients_labels_each_count_once(tmp_path):
    when = datetime.datetime(2026, 12, 1, 12, tzinfo=datetime.timezone.utc)
    for clients in (1, 2, 3, 7, 10):
        lines = [line(f"10.0.0.{n}", when, CHECK) for n in range(clients)]
        result = report_of(tmp_path, lines, "--svg", str(tmp_path / "versions.svg"))
        assert result.returncode == 0, result.stderr
        root = ElementTree.parse(tmp_path / "versions.svg").getroot()
        labels = [int(e.text) for e in root.iter("{http://www.w3.org/2000/svg}text")
                  if e.get("text-anchor") == "end"]
        assert labels == sorted(set(labels)) and labels[0] == 0 and labels[-1] >= clients, \
            (clients, labels)
        assert len(labels) <= 5, labels


def test_a_log_without_checks_is_refused(tmp_path):
    (tmp_path / "empty.log").write_text("")
    result = subprocess.run([sys.executable, str(TOOLS / "release_kit.py"), "report", "--log",
                             str(tmp_path / "empty.log")], capture_output=True, text=True)
    assert result.returncode == 2 and "no answered update checks" in result.stderr
