"""The release kit's command line (tools/release_kit.py)."""
import argparse
import sys
from pathlib import Path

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
    if not Path(options.stub).is_file():
        raise Refusal(f"--stub: no package stub at {options.stub} (build a Windows preset)")
    out = Path(options.out)
    manifest = write_release(release, identity, options, out)
    for item in manifest:
        print(f"{item['file']}  {item['size']} bytes  sha256 {item['sha256']}")
    print(f"signed by {identity.subject!r}; site {out / 'site'}; "
          f"nginx configuration {out / CONF_NAME}")
    # What a vendor may put in VORN_TRUSTED_PUBLISHERS to pin this identity
    # by key: any one of them (a root or intermediate pin outlives the signer).
    for role, subject, pin in chain_pins(identity.chain):
        print(f"pin of the {role} {subject}: {pin}")
    return 0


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
    options = parser.parse_args(argv)
    if options.tls_cert:
        options.tls_cert = str(Path(options.tls_cert).resolve())
    if options.tls_key:
        options.tls_key = str(Path(options.tls_key).resolve())
    return options


def main(argv=None, description: str = "") -> int:
    options = parse_arguments(argv, description)
    try:
        return run(options)
    except Refusal as refusal:
        print(f"release_kit: refused: {refusal}", file=sys.stderr)
        return 2
