"""Staged rollouts: what a release's output records to make its nginx
configuration again (kit-state.json), the release before it (--previous),
and the command that changes a release's share or halts it without making
its packages again:

  release_kit.py rollout --out DIR (--share PRODUCT/CHANNEL=PERCENT | --halt PRODUCT/CHANNEL)...
                 [--conf DEPLOYED.conf] [--nginx-pid PIDFILE]
                 [--answer-key KEY [--answer-password-env VAR] [--answer-validity 7d]]

PRODUCT is browser or plugin, CHANNEL stable or testing. The configuration
(DIR/nginx/vorn-update.conf, or the deployed copy --conf names) is made
anew, checked with nginx -t and moved into place; with --nginx-pid, nginx
is told to reload it (SIGHUP to its master, as "nginx -s reload" does).
A configuration with signed answers is made again only with its answer key:
every answer is then signed anew for what its clients are offered.
"""
import argparse
import dataclasses
import json
import os
import shutil
import signal
from pathlib import Path
from types import SimpleNamespace

import answer_statement
from kit.description import CHANNELS, Entry, Release, check_share, newer
from kit.refusal import Refusal, say

STATE_NAME = "kit-state.json"
MANIFEST_NAME = "manifest.json"
SERVICE_OPTIONS = ("listen", "server_name", "tls_cert", "tls_key")


def state(release: Release, options, site_root: str) -> dict:
    def entries(items, records=None):
        return [{"product": e.product, "version": e.version, "form": e.form, "bits": e.bits,
                 "channel": e.channel, "file": e.file_name,
                 **({k: records[e.file_name][k] for k in ("size", "sha256")}
                    if records is not None else {})} for e in items]
    return {"package_url": release.package_url, "answer_max_age": release.answer_max_age,
            "site_root": site_root,
            "service": {name: getattr(options, name) for name in SERVICE_OPTIONS},
            "shares": [{"product": p, "channel": c, "share": s}
                       for (p, c), s in sorted(release.shares.items())],
            "entries": entries(release.entries),
            # The previous release's packages with the size and SHA-256 its
            # manifest recorded: what its answers are signed for.
            "previous": entries(release.previous, release.previous_packages)}


def entries_of(items: list, packages) -> list:
    """Entries of a recorded release; their source is the signed package
    in `packages` (None: not needed)."""
    return [Entry(i["product"], i["version"], i["form"], i["bits"], i["channel"],
                  packages and packages / i["file"], f"{i['product']} {i['channel']}")
            for i in items]


def read_state(out: Path) -> tuple:
    """(Release, service options, site root) as the output at `out` recorded them."""
    path = out / STATE_NAME
    try:
        recorded = json.loads(path.read_text())
    except (OSError, ValueError) as error:
        raise Refusal(f"{out}: not the output of a release ({STATE_NAME}: {error})")
    release = Release(recorded["package_url"], recorded["answer_max_age"],
                      entries_of(recorded["entries"], out / "packages"),
                      {(s["product"], s["channel"]): s["share"] for s in recorded["shares"]},
                      entries_of(recorded["previous"], None))
    release.previous_packages = {i["file"]: {"size": i["size"], "sha256": i["sha256"]}
                                 for i in recorded["previous"] if "sha256" in i}
    return release, SimpleNamespace(**recorded["service"]), recorded["site_root"]


def manifest_packages(out: Path) -> dict:
    """{file name: {"size", "sha256", ...}} of the manifest made with the
    packages of the release at `out`."""
    try:
        manifest = json.loads((out / MANIFEST_NAME).read_text())["packages"]
        return {item["file"]: item for item in manifest}
    except (OSError, ValueError, KeyError, TypeError) as error:
        raise Refusal(f"{out}: cannot read {MANIFEST_NAME}: {error}")


def recorded_packages(out: Path, release: Release) -> dict:
    """The size and SHA-256 of every package the release at `out` offers,
    its own and the previous release's, as its records hold them (never as
    a served copy of the package happens to be): what its answers sign."""
    packages = {**release.previous_packages, **manifest_packages(out)}
    for entry in release.entries + release.previous:
        if entry.file_name not in packages:
            raise Refusal(f"{out}: its records hold no size and SHA-256 of "
                          f"{entry.file_name} (made by an older kit? make the release again)")
    return packages


def load_previous(folder: Path, release: Release) -> list:
    """The builds of the release made before into `folder`: offered to the
    clients outside a share. Their sizes and SHA-256 digests, as its
    manifest recorded them, go into `release.previous_packages`."""
    earlier, _, _ = read_state(folder)
    if earlier.package_url != release.package_url:
        raise Refusal(f"--previous {folder}: its package_url {earlier.package_url} is not "
                      f"this release's {release.package_url}")
    recorded = manifest_packages(folder)
    for entry in earlier.entries:
        if not entry.source.is_file():
            raise Refusal(f"--previous {folder}: its package {entry.source} is missing")
        record = recorded.get(entry.file_name)
        if record is None or answer_statement.file_size_and_sha256(entry.source) != \
                (record["size"], record["sha256"]):
            raise Refusal(f"--previous {folder}: its package {entry.source} is not the one "
                          f"its {MANIFEST_NAME} records")
        release.previous_packages[entry.file_name] = {"size": record["size"],
                                                      "sha256": record["sha256"]}
        for new in release.entries:
            if (new.product, new.channel, new.variant) == \
                    (entry.product, entry.channel, entry.variant) and \
                    new.version != entry.version and not newer(new.version, entry.version):
                say(f"warning: {new.where}: {new.version} is not newer than "
                    f"the previous release's {entry.version}")
    return earlier.entries


def carry_forward(release: Release) -> None:
    """The previous release's signed packages offered again where this one
    makes none of its own: a build of the same version (its package would
    have the same name, and a package is never replaced), and a plug-in
    variant this release leaves out (the plug-in ships on its own schedule;
    a browser release without one keeps offering the plug-in it had)."""
    earlier = {(e.product, e.channel, e.variant): e for e in release.previous}
    entries = []
    for entry in release.entries:
        old = earlier.get((entry.product, entry.channel, entry.variant))
        if old is not None and old.file_name == entry.file_name:
            say(f"warning: {entry.where}: {entry.version} is the previous "
                f"release's version: its package {old.file_name} is offered again as it "
                f"is, {entry.source} is not packed")
            entry = dataclasses.replace(old, where=entry.where, carried=True)
        entries.append(entry)
    named = {(e.product, e.channel, e.variant) for e in release.entries}
    for key, old in earlier.items():
        if old.product == "plugin" and key not in named:
            say(f"channels.{old.channel}.plugin.{old.bits}: not in this "
                f"release: the previous release's {old.file_name} is offered again")
            entries.append(dataclasses.replace(old, carried=True))
    release.entries = entries


def parse_pair(text: str, flag: str) -> tuple:
    product, _, channel = text.partition("/")
    if product not in ("browser", "plugin") or channel not in CHANNELS:
        raise Refusal(f"{flag} {text!r}: expected PRODUCT/CHANNEL, such as browser/stable")
    return product, channel


def rollout(argv) -> int:
    # Imported here: the configuration's module imports this one's callers.
    from kit import answers
    from kit.nginx import nginx_config
    from kit.output import CONF_NAME, check_with_nginx, write_state
    parser = argparse.ArgumentParser(prog="release_kit.py rollout",
                                     description="Changes the share of a staged release.")
    parser.add_argument("--out", required=True, help="the release's output folder")
    parser.add_argument("--share", action="append", default=[],
                        metavar="PRODUCT/CHANNEL=PERCENT")
    parser.add_argument("--halt", action="append", default=[], metavar="PRODUCT/CHANNEL",
                        help="offer the previous release to every client again")
    parser.add_argument("--conf", help="the configuration nginx reads (default: the "
                        "output's nginx/vorn-update.conf)")
    parser.add_argument("--nginx-pid", help="nginx's pid file: reload it")
    parser.add_argument("--answer-key", help="the key that signed the release's answers: "
                        "they are signed anew for the new shares")
    parser.add_argument("--answer-password-env", help="environment variable holding the "
                        "answer key's password")
    parser.add_argument("--answer-validity", default="7d",
                        help="how long the new signed answers hold (default 7d)")
    options = parser.parse_args(argv)
    out = Path(options.out).resolve()
    release, service, site_root = read_state(out)
    changes = [(parse_pair(t.split("=", 1)[0], "--share"), t.split("=", 1)[1] if "=" in t
                else None) for t in options.share]
    changes += [(parse_pair(t, "--halt"), 0) for t in options.halt]
    if not changes:
        raise Refusal("give --share PRODUCT/CHANNEL=PERCENT or --halt PRODUCT/CHANNEL")
    for pair, share in changes:
        where = f"--share {pair[0]}/{pair[1]}"
        if isinstance(share, str):
            try:
                share = float(share)
            except ValueError:
                raise Refusal(f"{where}: {share!r} is not a percentage") from None
        if not any((e.product, e.channel) == pair for e in release.entries):
            raise Refusal(f"{where}: the release has no {pair[0]} build in {pair[1]}")
        release.shares[pair] = check_share(share, where)
    conf = Path(options.conf) if options.conf else out / CONF_NAME
    text = nginx_config(release, service, site_root, answer_fields(options, out, conf, release))
    answers.replace_checked(conf, text, check=check_with_nginx, mode=0o644)
    write_state(out, release, service, site_root)
    for (product, channel), share in sorted(release.shares.items()):
        print(f"{product}/{channel}: {share}% of clients offered this release")
    if options.nginx_pid:
        try:
            os.kill(int(Path(options.nginx_pid).read_text()), signal.SIGHUP)
        except (OSError, ValueError) as error:
            raise Refusal(f"--nginx-pid {options.nginx_pid}: cannot reload nginx: {error}")
        print(f"nginx reloads {conf}")
    else:
        print(f"wrote {conf}: reload nginx (nginx -s reload) to apply it")
    return 0


def answer_fields(options, out: Path, conf: Path, release: Release):
    """The signed answers of the new shares when the configuration has
    signed answers (None when it has none): a configuration made again
    without them would serve unsigned answers to updaters that need them."""
    from kit import answers
    try:
        signed = answers.ANSWER_MAP.search(conf.read_text(encoding="utf-8")) is not None
    except OSError as error:
        raise Refusal(f"{conf}: cannot read the nginx configuration: {error.strerror}")
    if not signed:
        if options.answer_key:
            raise Refusal(f"--answer-key: {conf} has no signed answers")
        return None
    if not options.answer_key:
        raise Refusal(f"{conf} has signed answers: give --answer-key (and "
                      "--answer-password-env if it has a password) to sign them anew for "
                      "the new shares; nothing was changed")
    key = answers.read_answer_key(options.answer_key, options.answer_password_env)
    expires = answers.expiry(answers.parse_validity(options.answer_validity))
    packages = recorded_packages(out, release)
    values = answers.header_values(answers.statements(release, packages, expires), key)
    print(f"signed answers valid until {answers.until(expires)}")
    return answers.config_fields(release, values)


def copy_previous(release: Release, site_packages: Path) -> None:
    """The previous release's packages beside this one's in the site."""
    for entry in release.previous:
        target = site_packages / entry.file_name
        if not target.exists():
            shutil.copyfile(entry.source, target)
