"""Which versions are out there, from the update service's access logs:

  release_kit.py report --log ACCESS.log [--log ACCESS.log.1.gz ...]
                 [--bucket day|hour] [--out RELEASE_DIR] [--svg FILE]

Reads nginx's "combined" log format (a packaged nginx's default). Every
answered check (GET /update.php or /update_pepper.php, status 200) carries
the installed version ("version=", "pepper-version=") and the variant
(switches "portable", "64bit", "qx-testing-update"). A client is a client
address; it counts once per period, with the last version it reported
then (clients behind one address count as one). Prints, per variant, the
clients on each version per period and the share on the newest release
(the version the release in --out offers, or else the newest one seen),
and writes the same as an SVG chart with --svg.
"""
import argparse
import datetime
import gzip
import math
import re
import sys
from collections import defaultdict
from pathlib import Path
from xml.sax.saxutils import escape

from kit.description import parse_dotted_version
from kit.refusal import Refusal

LINE = re.compile(r'(\S+) \S+ \S+ \[([^\]]+)\] "GET (/update(?:_pepper)?\.php)\?(\S*) '
                  r'HTTP/[0-9.]+" 200 ')
BUCKETS = {"day": "%Y-%m-%d", "hour": "%Y-%m-%d %H:00"}


def variant_of(path: str, query: str) -> tuple:
    """(product, variant, channel, installed version) of a check's query."""
    switches = {}
    for item in query.split("&"):
        name, _, value = item.partition("=")
        switches.setdefault(name, value)
    channel = "testing" if "qx-testing-update" in switches else "stable"
    bits = "64bit" if "64bit" in switches else "32bit"
    if path == "/update.php":
        form = "portable" if "portable" in switches else "installer"
        return "browser", f"{form}-{bits}", channel, switches.get("version", "")
    return "plugin", bits, channel, switches.get("pepper-version", "")


def read_lines(path: Path):
    opener = gzip.open if path.suffix == ".gz" else open
    try:
        with opener(path, "rt", encoding="utf-8", errors="replace") as f:
            yield from f
    except OSError as error:
        raise Refusal(f"--log {path}: cannot be read: {error}")


def tally(paths: list, bucket: str) -> dict:
    """{(product, variant, channel): {period: {client: (time, version)}}}."""
    seen = defaultdict(lambda: defaultdict(dict))
    for path in paths:
        for line in read_lines(path):
            match = LINE.match(line)
            if not match:
                continue
            client, stamp, target, query = match.groups()
            try:
                when = datetime.datetime.strptime(stamp, "%d/%b/%Y:%H:%M:%S %z")
            except ValueError:
                continue
            product, variant, channel, version = variant_of(target, query)
            if not parse_dotted_version(version):
                version = "unknown"
            period = when.astimezone(datetime.timezone.utc).strftime(BUCKETS[bucket])
            clients = seen[(product, variant, channel)][period]
            if client not in clients or clients[client][0] <= when:
                clients[client] = (when, version)
    return seen


def version_key(version: str):
    return (0, parse_dotted_version(version)) if version != "unknown" else (-1, [])


def newest_offered(out):
    """{(product, variant, channel): version} the release in `out` offers,
    or None without one."""
    if out is None:
        return None
    from kit.nginx import offers
    from kit.rollout import read_state
    release, _, _ = read_state(Path(out))
    return {(product, entry.variant, channel): entry.version
            for (product, channel, _, _), entry in offers(release).items()}


def summarise(seen: dict, newest) -> list:
    """Per variant: (key, newest version, versions, rows of (period,
    {version: clients}, total, share on newest in percent)). `newest` is
    what a release offers (a variant it offers nothing has no newest
    version and no share: None), or None for the newest version seen."""
    result = []
    for key in sorted(seen):
        periods = seen[key]
        versions = sorted({v for clients in periods.values() for _, v in clients.values()},
                          key=version_key)
        if newest is None:
            top = next((v for v in reversed(versions) if v != "unknown"), "")
        else:
            top = newest.get(key, "")
        rows = []
        for period in sorted(periods):
            counts = defaultdict(int)
            for _, version in periods[period].values():
                counts[version] += 1
            total = sum(counts.values())
            share = 100.0 * counts.get(top, 0) / total if top else None
            rows.append((period, dict(counts), total, share))
        result.append((key, top, versions, rows))
    return result


def newest_title(top: str) -> str:
    return f"newest release {top}" if top else "no release offered"


def table(summary: list) -> str:
    out = []
    for (product, variant, channel), top, versions, rows in summary:
        out.append(f"{product} {variant} {channel} ({newest_title(top)})")
        width = max([len(v) for v in versions] + [7])
        out.append(f"  {'period':<16}" + "".join(f" {v:>{width}}" for v in versions)
                   + f" {'clients':>8} {'on newest':>9}")
        for period, counts, total, share in rows:
            shown = f"{share:>8.1f}%" if share is not None else f"{'-':>9}"
            out.append(f"  {period:<16}" + "".join(f" {counts.get(v, 0):>{width}}"
                                                  for v in versions)
                       + f" {total:>8} {shown}")
        out.append("")
    return "\n".join(out)


def axis_ticks(most: int) -> list:
    """Whole client counts from 0 up to at least `most`, at most five, evenly
    spaced: every label a different number."""
    step = max(1, math.ceil(most / 4))
    return list(range(0, step * math.ceil(most / step) + 1, step)) if most else [0, 1]


COLOURS = ["#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2", "#edc948", "#b07aa1",
           "#ff9da7", "#9c755f", "#bab0ac"]


def svg(summary: list) -> str:
    """A stacked bar chart per variant: clients per period, one colour per
    version, and the share on the newest release above each bar."""
    panel_w, panel_h, left, top_margin = 760, 260, 70, 50
    height = len(summary) * (panel_h + top_margin + 60) + 20
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{panel_w + left + 250}" '
             f'height="{height}" font-family="sans-serif" font-size="12">',
             '<rect width="100%" height="100%" fill="white"/>']
    y0 = 20
    # One colour per version of a product in every panel.
    every = {}
    for (product, _, _), _, versions, _ in summary:
        every.setdefault(product, set()).update(versions)
    colour_of = {(p, v): COLOURS[i % len(COLOURS)] for p, vs in every.items()
                 for i, v in enumerate(sorted(vs, key=version_key))}
    for (product, variant, channel), top, versions, rows in summary:
        colours = {v: colour_of[(product, v)] for v in versions}
        ticks = axis_ticks(max(total for _, _, total, _ in rows))
        scale = panel_h / ticks[-1]
        base = y0 + top_margin + panel_h
        parts.append(f'<text x="{left}" y="{y0 + 20}" font-size="15" font-weight="bold">'
                     f'{escape(f"{product} {variant} {channel}")}: clients per version '
                     f'({escape(newest_title(top))})</text>')
        for value in ticks:
            y = base - value * scale
            parts.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + panel_w}" y2="{y:.1f}" '
                         'stroke="#ddd"/>')
            parts.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">'
                         f'{value}</text>')
        slot = panel_w / len(rows)
        bar = max(slot * 0.7, 1)
        for index, (period, counts, total, share) in enumerate(rows):
            x = left + index * slot + (slot - bar) / 2
            y = base
            for version in versions:
                h = counts.get(version, 0) * scale
                if h:
                    y -= h
                    parts.append(f'<rect x="{x:.1f}" y="{y:.1f}" width="{bar:.1f}" '
                                 f'height="{h:.1f}" fill="{colours[version]}">'
                                 f'<title>{escape(period)}: {counts[version]} on '
                                 f'{escape(version)}</title></rect>')
            if share is not None:
                parts.append(f'<text x="{x + bar / 2:.1f}" y="{y - 4:.1f}" '
                             f'text-anchor="middle" font-size="10">{share:.0f}%</text>')
            if len(rows) <= 16 or index % (len(rows) // 16 + 1) == 0:
                parts.append(f'<text x="{x + bar / 2:.1f}" y="{base + 16}" '
                             f'text-anchor="middle" font-size="10">{escape(period)}</text>')
        parts.append(f'<line x1="{left}" y1="{base}" x2="{left + panel_w}" y2="{base}" '
                     'stroke="black"/>')
        for index, version in enumerate(reversed(versions)):
            ly = y0 + top_margin + index * 18
            parts.append(f'<rect x="{left + panel_w + 20}" y="{ly}" width="12" height="12" '
                         f'fill="{colours[version]}"/>')
            parts.append(f'<text x="{left + panel_w + 38}" y="{ly + 10}">{escape(version)}'
                         f'{" (newest)" if version == top else ""}</text>')
        parts.append(f'<text x="{left + panel_w + 20}" y="{base}" font-size="10">% above a bar: '
                     'share on the newest</text>')
        y0 = base + 60
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def report(argv) -> int:
    parser = argparse.ArgumentParser(prog="release_kit.py report",
                                     description="Which versions are out there.")
    parser.add_argument("--log", action="append", required=True,
                        help="nginx access log (combined format; .gz read too), repeatable")
    parser.add_argument("--bucket", choices=sorted(BUCKETS), default="day")
    parser.add_argument("--out", help="the release's output folder: its offers are the newest")
    parser.add_argument("--svg", help="write the chart to this SVG file")
    options = parser.parse_args(argv)
    summary = summarise(tally([Path(p) for p in options.log], options.bucket),
                        newest_offered(options.out))
    if not summary:
        raise Refusal("the logs hold no answered update checks (GET /update.php or "
                      "/update_pepper.php with status 200, in nginx's combined format)")
    sys.stdout.write(table(summary))
    if options.svg:
        Path(options.svg).write_text(svg(summary))
        print(f"chart: {options.svg}")
    return 0
