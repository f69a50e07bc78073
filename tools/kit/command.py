"""The release kit's command line (tools/release_kit.py)."""
import argparse
import sys
from pathlib import Path

from kit import answers
from kit.description import read_release
from kit.identity import chain_pins, read_identity
from kit.nginx import check_service_options
from kit.output import CONF_NAME, write_release
from kit.refusal import Refusal

SOURCE_DIR = Path(__file__).resolve().parents[2]
DEFAULT_STUB = SOURCE_DIR / "build" / "win64" / "vorn_package_stub.exe"


def run(options) -> int:
    release = read_release(Path(options.release))
    check_service_options(options)
    identity = read_identity(options)
    answer_key, expires = read_answer_signing(options)
    if not Path(options.stub).is_file():
        raise Refusal(f"--stub: no package stub at {options.stub} (build a Windows preset)")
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
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--out", help="the release's output folder (its nginx/vorn-update.conf)")
    where.add_argument("--conf", help="the nginx configuration itself, where it is deployed")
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
            conf = Path(options.conf) if options.conf else Path(options.out) / CONF_NAME
            return answers.resign(options, conf)
        return run(parse_arguments(argv, description))
    except Refusal as refusal:
        print(f"release_kit: refused: {refusal}", file=sys.stderr)
        return 2
