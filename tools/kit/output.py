"""Building a release: every package signed, the manifest, the site folder
and the nginx configuration, made in a scratch folder beside the output and
moved into place only when complete."""
import json
import os
import shutil
import tempfile
import urllib.parse
from pathlib import Path

import answer_statement
import make_package
import nginx_site
from kit import answers
from kit.description import Entry, Release
from kit.identity import Identity
from kit.nginx import CONF_PATH_PATTERN, nginx_config
from kit.refusal import Refusal, say
from kit.rollout import MANIFEST_NAME, STATE_NAME, copy_previous, state

CONF_NAME = Path("nginx") / "vorn-update.conf"


def sign(entry: Entry, stub: Path, identity: Identity, out: Path, epoch=None) -> None:
    """The entry's package, signed, at `out`: the vendor's installer as it
    is, or the folder packed after the package stub (its cabinet's times
    `epoch`'s when given)."""
    try:
        if entry.form == "installer":
            make_package.sign_file(entry.source, out, identity.signing)
        else:
            make_package.make_package(stub, entry.source, out, identity.signing, epoch)
    except make_package.Refused as refused:
        raise Refusal(f"signing {entry.file_name} failed: {refused}")
    if not out.is_file():
        raise Refusal(f"signing {entry.file_name} failed: no package was written")


def make_packages(release: Release, identity: Identity, stub: Path, work: Path,
                  epoch=None) -> list:
    """Every package in work/packages and, hard-linked, under the package
    URL's path in work/site; returns the manifest's entries."""
    packages, site = work / "packages", work / "site"
    package_path = urllib.parse.urlsplit(release.package_url).path.strip("/")
    site_packages = site / package_path if package_path else site
    packages.mkdir()
    site_packages.mkdir(parents=True)
    manifest = []
    copy_previous(release, site_packages)
    for entry in release.entries:
        target = packages / entry.file_name
        if entry.carried:
            # Already in the site beside the previous release's others.
            shutil.copyfile(entry.source, target)
        else:
            sign(entry, stub, identity, target, epoch)
            os.link(target, site_packages / entry.file_name)
        size, digest = answer_statement.file_size_and_sha256(target)
        manifest.append({"file": entry.file_name, "product": entry.product,
                         "version": entry.version, "variant": entry.variant,
                         "channel": entry.channel, "url": release.url_of(entry),
                         "size": size, "sha256": digest})
    return manifest


def sign_answers(release: Release, manifest: list, answer_key, expires: int, work: Path):
    """The template's fields of the signed answers, and the answer key's
    public key beside the manifest; None without an answer key."""
    if answer_key is None:
        return None
    (work / answers.PUBLIC_KEY_NAME).write_bytes(answers.public_key_pem(answer_key))
    # The previous release's builds, offered outside a share, are signed
    # for what its manifest recorded.
    packages = {**release.previous_packages, **{item["file"]: item for item in manifest}}
    values = answers.header_values(answers.statements(release, packages, expires), answer_key)
    return answers.config_fields(release, values)


def build(release: Release, identity: Identity, options, out: Path, work: Path,
          answer_key=None, expires: int = 0) -> list:
    """Makes everything in `work`, which becomes `out` afterwards."""
    manifest = make_packages(release, identity, Path(options.stub), work,
                             getattr(options, "epoch", None))
    (work / MANIFEST_NAME).write_text(json.dumps(
        {"signer": identity.subject, "packages": manifest}, indent=2) + "\n")
    (work / "SHA256SUMS").write_text(
        "".join(f"{m['sha256']}  packages/{m['file']}\n" for m in manifest))
    site_root = options.site_root or str(out.resolve() / "site")
    (work / CONF_NAME).parent.mkdir()
    answer_fields = sign_answers(release, manifest, answer_key, expires, work)
    (work / CONF_NAME).write_text(nginx_config(release, options, site_root, answer_fields))
    check_with_nginx(work / CONF_NAME)
    write_state(work, release, options, site_root)
    return manifest


def write_state(folder: Path, release: Release, options, site_root: str) -> None:
    """What the rollout command needs to make the configuration again."""
    scratch = folder / (STATE_NAME + ".new")
    scratch.write_text(json.dumps(state(release, options, site_root), indent=2) + "\n")
    scratch.chmod(0o644)
    os.replace(scratch, folder / STATE_NAME)


def check_with_nginx(conf: Path) -> None:
    """nginx -t on the configuration, inside a private main configuration."""
    if not Path(nginx_site.NGINX).is_file():
        say(f"warning: {nginx_site.NGINX} is not installed: the nginx "
            "configuration is not checked; run nginx -t on the server")
        return
    with tempfile.TemporaryDirectory(prefix="vorn-kit-nginx-check.") as run_dir:
        result = nginx_site.check(conf, Path(run_dir))
    if result.returncode != 0:
        raise Refusal("nginx -t refuses the configuration made: " + result.stderr.strip())


def prepare_output(out: Path) -> None:
    if out.exists() and (not out.is_dir() or any(out.iterdir())):
        raise Refusal(f"--out {out}: exists and is not an empty folder")
    if not out.resolve().parent.is_dir():
        raise Refusal(f"--out {out}: its parent folder does not exist")
    if not CONF_PATH_PATTERN.fullmatch(str(out.resolve())):
        raise Refusal(f"--out {out}: use a path of letters, digits and ._~+-/ only")


def readable_by_all(folder: Path) -> None:
    """Folders 0755 and files 0644, whatever the umask: mkdtemp makes the
    folder for its owner alone, and the web server's workers run as a user
    of their own that must read the site."""
    folder.chmod(0o755)
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            (Path(root) / name).chmod(0o755)
        for name in files:
            (Path(root) / name).chmod(0o644)


def write_release(release: Release, identity: Identity, options, out: Path,
                  answer_key=None, expires: int = 0) -> list:
    """Builds the release into `out` (new or empty), whole or not at all;
    returns the manifest's entries. With `answer_key`, every answer carries
    its variant's statement, signed, valid until `expires`."""
    prepare_output(out)
    work = Path(tempfile.mkdtemp(prefix=f".{out.name}.", dir=out.resolve().parent))
    try:
        manifest = build(release, identity, options, out, work, answer_key, expires)
        readable_by_all(work)
        if out.exists():
            out.rmdir()
        work.rename(out)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    return manifest
