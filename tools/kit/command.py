"""The release kit's command line (tools/release_kit.py)."""
import argparse
import os
import re
import sys
from pathlib import Path

from kit import answers
from cryptography.hazmat.primitives.serialization import pkcs7

from kit.description import read_release
from kit.identity import chain_pins, read_identity
from kit.nginx import check_service_options
from kit.output import CONF_NAME, write_release
from kit.payload import read_image, stub_problem
from kit.refusal import Refusal, say
from kit.report import report
from kit.rollout import carry_forward, load_previous, rollout

SOURCE_DIR = Path(__file__).resolve().parents[2]
DEFAULT_STUB = SOURCE_DIR / "build" / "win64" / "vorn_package_stub.exe"


def run(options) -> int:
    release = read_release(Path(options.release))
    if options.previous:
        release.previous = load_previous(Path(options.previous), release)
        carry_forward(release)
    for (product, channel), share in release.shares.items():
        if share < 100 and not any((e.product, e.channel) == (product, channel)
                                   for e in release.previous):
            say(f"warning: channels.{channel}.{product}.share: {share}%, and no "
                "--previous release has a build for the other clients: they are offered "
                "nothing")
    check_service_options(options)
    identity = read_identity(options)
    answer_key, expires = read_answer_signing(options)
    identity.signing.timestamp_url = check_timestamp_url(options.timestamp_url)
    options.epoch = source_date_epoch()
    identity.signing.signing_time = options.epoch
    if any(entry.form != "installer" and not entry.carried for entry in release.entries):
        check_stub(Path(options.stub))
    check_installer_signatures(release, identity, options.re_sign)
    out = Path(options.out)
    manifest = write_release(release, identity, options, out, answer_key, expires)
    for item in manifest:
        print(f"{item['file']}  {item['size']} bytes  sha256 {item['sha256']}")
    print(f"signed by {identity.subject!r}; site {out / 'site'}; "
          f"nginx configuration {out / CONF_NAME}")
    # What a vendor may put in VORN_TRUSTED_PUBLISHERS to pin this identity
    # by key: any one of them (a root or intermediate pin outlives the signer).
    for role, subject, pin in chain_pins(identity.chain):
        print(f"pin of the {role} {subject}: {pin}")
    if answer_key is not None:
        print(f"signed answers valid until {answers.until(expires)}; re-sign them before "
              f"with: release_kit.py resign --out {out} ...")
        print(answers.keys_line(answer_key, out.resolve() / answers.PUBLIC_KEY_NAME))
    return 0


def read_answer_signing(options) -> tuple:
    """(answer key, expiry) of --answer-key, or (None, 0) without one."""
    if options.answer_key is None:
        if options.answer_password_env or options.answer_validity:
            raise Refusal("--answer-password-env and --answer-validity need --answer-key")
        return None, 0
    validity = answers.parse_validity(options.answer_validity or answers.DEFAULT_VALIDITY)
    return answers.read_answer_key(options.answer_key, options.answer_password_env), \
        answers.expiry(validity)


def add_answer_options(parser, validity_default) -> None:
    parser.add_argument("--answer-key", help="the key that signs the update answers (PEM, "
                        "EC P-256)")
    parser.add_argument("--answer-password-env", help="environment variable holding the "
                        "answer key's password")
    parser.add_argument("--answer-validity", default=validity_default,
                        help="how long the signed answers hold: seconds, or with s, m, h or "
                        "d (default 7d)")


TIMESTAMP_URL = re.compile(r"https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[A-Za-z0-9._~/%-]*)?")


def check_timestamp_url(url):
    if url is not None and not TIMESTAMP_URL.fullmatch(url):
        raise Refusal(f"--timestamp-url {url!r}: expected the http(s) URL of an RFC 3161 "
                      "timestamp authority")
    return url


def source_date_epoch():
    """SOURCE_DATE_EPOCH, the time every package records instead of the
    clock's (cabinet times, signing time), or None."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value is None:
        return None
    if not re.fullmatch(r"[0-9]{1,11}", value) or not 315532800 <= int(value) < 4102444800:
        raise Refusal(f"SOURCE_DATE_EPOCH {value!r}: expected seconds since 1970, from "
                      "1980 (the first time a cabinet holds) to 2099")
    return int(value)


def check_stub(stub: Path) -> None:
    if not stub.is_file():
        raise Refusal(f"--stub: no package stub at {stub} (build a Windows preset)")
    problem = stub_problem(stub.read_bytes())
    if problem:
        raise Refusal(f"--stub {stub}: {problem}")


def signature_certificates(data: bytes, image) -> list:
    """The certificates of a signed program's Authenticode signature (the
    PKCS#7 after the WIN_CERTIFICATE header), or an empty list."""
    offset, size = image.signature
    try:
        return pkcs7.load_der_pkcs7_certificates(data[offset + 8:offset + size])
    except ValueError:
        return []


def check_installer_signatures(release, identity, re_sign: bool) -> None:
    """A vendor installer that already carries someone else's signature is
    re-signed only when asked: its signer may be one the vendor relies on."""
    for entry in release.entries:
        if entry.form != "installer" or entry.carried:
            continue
        data = entry.source.read_bytes()
        image = read_image(data)
        if image.signature == (0, 0):
            continue
        certificates = signature_certificates(data, image)
        if identity.chain[0] in certificates:
            continue  # signed before by this identity: signed anew
        # The signer is the certificate that issued none of the others.
        issuers = {c.issuer for c in certificates if c.issuer != c.subject}
        names = [c.subject.rfc4514_string() for c in certificates
                 if c.subject not in issuers] or ["an unreadable signer"]
        if not re_sign:
            raise Refusal(f"{entry.where}: {entry.source} is already signed by "
                          f"{names[0]}; signing replaces that signature: give --re-sign to "
                          "do so")
        say(f"warning: {entry.where}: the signature of {names[0]} is "
            "replaced by this identity's")


def parse_arguments(argv, description: str):
    parser = argparse.ArgumentParser(prog="release_kit.py", description=description)
    parser.add_argument("--release", required=True, help="the release description (JSON)")
    parser.add_argument("--out", required=True, help="output folder (new or empty)")
    parser.add_argument("--pkcs12", help="signing identity as a PKCS#12 file")
    parser.add_argument("--cert", help="signing certificate chain (PEM, signer first)")
    parser.add_argument("--key", help="signing key (PEM)")
    parser.add_argument("--password-env", help="environment variable holding the password")
    parser.add_argument("--stub", default=str(DEFAULT_STUB), help="vorn_package_stub.exe")
    parser.add_argument("--site-root", help="where the site folder lives on the server "
                        "(default: DIR/site)")
    parser.add_argument("--listen", action="append", help="nginx listen: PORT or ADDR:PORT")
    parser.add_argument("--server-name", action="append", help="nginx server_name")
    parser.add_argument("--tls-cert", help="the service's TLS certificate chain (PEM)")
    parser.add_argument("--tls-key", help="the service's TLS key (PEM)")
    add_answer_options(parser, None)
    parser.add_argument("--expect-publisher", action="append", metavar="NAME_OR_PIN",
                        help="an entry of the updater builds' trusted publishers (common "
                        "name or sha256/ key pin, repeatable): the identity must pass their "
                        "rule, one of the names and, with pins, a pinned key in its chain")
    parser.add_argument("--previous", metavar="DIR",
                        help="the output of the release before: offered to the clients "
                        "outside a release's share")
    parser.add_argument("--timestamp-url", metavar="URL",
                        help="RFC 3161 timestamp authority that countersigns each signature")
    parser.add_argument("--re-sign", action="store_true",
                        help="replace the signature of an installer signed by another "
                        "identity")
    options = parser.parse_args(argv)
    if options.tls_cert:
        options.tls_cert = str(Path(options.tls_cert).resolve())
    if options.tls_key:
        options.tls_key = str(Path(options.tls_key).resolve())
    return options


def parse_resign_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="release_kit.py resign",
        description="Re-signs the signed answers of a release's nginx configuration with a "
        "new expiry (the packages stay as they are), replaces the configuration once nginx -t "
        "accepts it, and reloads a running nginx.")
    parser.add_argument("--out", required=True, help="the release's output folder, on the "
                        "machine that signs: its records say what every answer offers")
    parser.add_argument("--conf", help="the configuration to re-sign (default: the output's "
                        "nginx/vorn-update.conf)")
    add_answer_options(parser, answers.DEFAULT_VALIDITY)
    reload = parser.add_mutually_exclusive_group()
    reload.add_argument("--reload-pid-file", help="nginx's pid file: its master is sent SIGHUP")
    reload.add_argument("--nginx-reload-command", help="a command that reloads nginx, such "
                        "as \"systemctl reload nginx\"")
    options = parser.parse_args(argv)
    if not options.answer_key:
        parser.error("--answer-key is required")
    return options


def main(argv=None, description: str = "") -> int:
    argv = sys.argv[1:] if argv is None else argv
    try:
        if argv[:1] == ["resign"]:
            options = parse_resign_arguments(argv[1:])
            out = Path(options.out)
            return answers.resign(options, out, Path(options.conf) if options.conf
                                  else out / CONF_NAME)
        if argv[:1] == ["rollout"]:
            return rollout(argv[1:])
        if argv[:1] == ["report"]:
            return report(argv[1:])
        if argv[:1] == ["expiry"]:
            return answers.expiry_check(argv[1:])
        return run(parse_arguments(argv, description))
    except Refusal as refusal:
        say(f"refused: {refusal}")
        return 2
