"""Fixtures of the release kit's tests: signing identities and a TLS
authority made at test time, vendor build folders, and the kit itself run as
a vendor runs it."""

import datetime
import json
import os
import shutil
import socket
import subprocess
import sys
from pathlib import Path

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

BUILD_DIR = Path(os.environ.get("VORN_BUILD_DIR", "build/win64-test")).resolve()
SOURCE_DIR = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).parents[2])).resolve()
TOOLS = SOURCE_DIR / "tools"
sys.path.insert(0, str(TOOLS))

import nginx_site  # noqa: E402  (tools/ is not a package)

STUB = BUILD_DIR / "vorn_package_stub.exe"
# Any small Windows program serves as the vendor's installer and as the
# portable build's chrome.exe: the kit only packs and signs them.
SOME_PROGRAM = BUILD_DIR / "winerun.exe"


def _name(common_name: str) -> x509.Name:
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def _certificate(subject, issuer, key, issuer_key, usage=None, ca=False, starts_in_days=-1):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder().subject_name(_name(subject)).issuer_name(_name(issuer))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now + datetime.timedelta(days=starts_in_days))
               .not_valid_after(now + datetime.timedelta(days=10))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if usage is not None:
        builder = builder.add_extension(x509.ExtendedKeyUsage([usage]), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


class Identities:
    """Signing identities in every form the kit takes, good and bad."""

    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        pem = serialization.Encoding.PEM
        plain = serialization.NoEncryption()
        pkcs8 = serialization.PrivateFormat.PKCS8
        root_key, signer_key, server_key, other_key = _key(), _key(), _key(), _key()
        root = _certificate("Kit Test Root", "Kit Test Root", root_key, root_key, ca=True)
        signer = _certificate("Kit Test Publisher", "Kit Test Root", signer_key, root_key,
                              ExtendedKeyUsageOID.CODE_SIGNING)
        server_only = _certificate("Kit Server Only", "Kit Test Root", server_key, root_key,
                                   ExtendedKeyUsageOID.SERVER_AUTH)
        self.root = folder / "root.pem"
        self.root.write_bytes(root.public_bytes(pem))
        self.cert = folder / "signer.pem"
        self.cert.write_bytes(signer.public_bytes(pem) + root.public_bytes(pem))
        self.key = folder / "signer.key"
        self.key.write_bytes(signer_key.private_bytes(pem, pkcs8, plain))
        self.password = "kit-test-password"
        self.encrypted_key = folder / "signer-encrypted.key"
        self.encrypted_key.write_bytes(signer_key.private_bytes(
            pem, pkcs8, serialization.BestAvailableEncryption(self.password.encode())))
        self.pkcs12 = folder / "signer.p12"
        self.pkcs12.write_bytes(pkcs12.serialize_key_and_certificates(
            b"signer", signer_key, signer, [root],
            serialization.BestAvailableEncryption(self.password.encode())))
        self.other_key = folder / "other.key"
        self.other_key.write_bytes(other_key.private_bytes(pem, pkcs8, plain))
        self.server_cert = folder / "server-only.pem"
        self.server_cert.write_bytes(server_only.public_bytes(pem) + root.public_bytes(pem))
        self.server_key = folder / "server-only.key"
        self.server_key.write_bytes(server_key.private_bytes(pem, pkcs8, plain))
        # Another vendor's signer, and this one's certificate valid from tomorrow.
        foreign_key = _key()
        foreign = _certificate("Foreign Publisher", "Kit Test Root", foreign_key, root_key,
                               ExtendedKeyUsageOID.CODE_SIGNING)
        self.foreign_cert = folder / "foreign.pem"
        self.foreign_cert.write_bytes(foreign.public_bytes(pem) + root.public_bytes(pem))
        self.foreign_key = folder / "foreign.key"
        self.foreign_key.write_bytes(foreign_key.private_bytes(pem, pkcs8, plain))
        future = _certificate("Kit Test Publisher", "Kit Test Root", signer_key, root_key,
                              ExtendedKeyUsageOID.CODE_SIGNING, starts_in_days=2)
        self.future_cert = folder / "future.pem"
        self.future_cert.write_bytes(future.public_bytes(pem) + root.public_bytes(pem))
        # The signer's chain again under a name that ends in a newline.
        self.cert_newline = folder / "signer.pem\n"
        self.cert_newline.write_bytes(self.cert.read_bytes())


@pytest.fixture(scope="session")
def identities(tmp_path_factory) -> Identities:
    return Identities(tmp_path_factory.mktemp("identities"))


@pytest.fixture(scope="session")
def tls(tmp_path_factory) -> Path:
    """The loopback TLS authority and server certificate of tools/test_ca.py."""
    folder = tmp_path_factory.mktemp("tls")
    subprocess.run([sys.executable, str(TOOLS / "test_ca.py"), str(folder)], check=True)
    return folder


def make_dist(folder: Path) -> Path:
    """A vendor's build output: installers, portable builds, plug-in builds."""
    for need in (STUB, SOME_PROGRAM):
        if not need.is_file():
            pytest.fail(f"missing {need}: build the win64-test preset first")
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(SOME_PROGRAM, folder / "setup.exe")
    for bits in ("32", "64"):
        portable = folder / f"portable{bits}"
        (portable / "1.1.0.0" / "Locales").mkdir(parents=True)
        shutil.copy(SOME_PROGRAM, portable / "chrome.exe")
        (portable / "1.1.0.0" / "chrome.dll").write_bytes(b"browser library " + bits.encode())
        (portable / "1.1.0.0" / "Locales" / "de.pak").write_bytes(b"de")
        flash = folder / f"flash{bits}"
        flash.mkdir()
        (flash / "pepflashplayer.dll").write_bytes(b"plug-in " + bits.encode())
        (flash / "manifest.json").write_text('{"version": "32.0.0.466"}')
    return folder


@pytest.fixture(scope="session")
def dist(tmp_path_factory) -> Path:
    return make_dist(tmp_path_factory.mktemp("dist"))


def full_release(dist: Path, package_url: str = "https://127.0.0.1/packages") -> dict:
    """A release with every variant: stable 1.1.0.0 everywhere, a testing
    browser 1.2.0.0 for 64-bit portable only, a testing plug-in 32.0.0.470."""
    return {
        "package_url": package_url,
        "channels": {
            "stable": {
                "browser": {"version": "1.1.0.0",
                            "installer": {"32bit": str(dist / "setup.exe"),
                                          "64bit": str(dist / "setup.exe")},
                            "portable": {"32bit": str(dist / "portable32"),
                                         "64bit": str(dist / "portable64")}},
                "plugin": {"version": "32.0.0.466", "32bit": str(dist / "flash32"),
                           "64bit": str(dist / "flash64")},
            },
            "testing": {
                "browser": {"version": "1.2.0.0",
                            "portable": {"64bit": str(dist / "portable64")}},
                "plugin": {"version": "32.0.0.470", "32bit": str(dist / "flash32"),
                           "64bit": str(dist / "flash64")},
            },
        },
    }


def run_kit(release, out: Path, *signing: str, env=None, extra=()) -> subprocess.CompletedProcess:
    """tools/release_kit.py as a vendor runs it; `release` is a dict (written
    beside `out`) or a path."""
    if isinstance(release, dict):
        path = out.parent / (out.name + ".release.json")
        path.write_text(json.dumps(release))
        release = path
    command = [sys.executable, str(TOOLS / "release_kit.py"), "--release", str(release),
               "--out", str(out), "--stub", str(STUB), *signing, *extra]
    return subprocess.run(command, capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
