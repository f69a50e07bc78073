#!/usr/bin/python3
"""Makes the test certificate authority and the loopback server certificate for the local HTTPS service."""
# Usage: test_ca.py OUT_DIR
# Writes ca.pem, ca.der (for the Wine prefix's Root store), server.pem and
# server.key. Keys are made fresh on every run and never leave the build
# tree. WinHTTP matches host names against DNS subject-alternative names
# only, so the loopback addresses appear as DNS names as well as IP
# addresses.
import datetime
import ipaddress
import sys
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

LOOPBACK_NAMES = ["127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.5", "localhost"]


def name(common_name: str) -> x509.Name:
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Vorn Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def still_valid(out_dir: Path, now: datetime.datetime) -> bool:
    """Keeps an earlier authority that has days to run, so that the Wine
    prefix's Root store gathers one test root per build tree, not one per run."""
    files = [out_dir / n for n in ("ca.pem", "ca.der", "server.pem", "server.key")]
    if not all(f.is_file() for f in files):
        return False
    ca = x509.load_pem_x509_certificate(files[0].read_bytes())
    return ca.not_valid_after.replace(tzinfo=datetime.timezone.utc) > now + datetime.timedelta(days=2)


def main(out_dir: Path) -> None:
    out_dir.mkdir(parents=True, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    if still_valid(out_dir, now):
        return
    not_before, not_after = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)

    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ca = (x509.CertificateBuilder()
          .subject_name(name("Vorn Test Root CA")).issuer_name(name("Vorn Test Root CA"))
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(not_before).not_valid_after(not_after)
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                         critical=True)
          .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()),
                         critical=False)
          .sign(ca_key, hashes.SHA256()))

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    alt_names = [x509.DNSName(n) for n in LOOPBACK_NAMES]
    alt_names += [x509.IPAddress(ipaddress.ip_address(n)) for n in LOOPBACK_NAMES if n[0].isdigit()]
    server = (x509.CertificateBuilder()
              .subject_name(name("127.0.0.1")).issuer_name(ca.subject)
              .public_key(key.public_key()).serial_number(x509.random_serial_number())
              .not_valid_before(not_before).not_valid_after(not_after)
              .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
              .add_extension(x509.SubjectAlternativeName(alt_names), critical=False)
              .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                             critical=False)
              .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                  ca_key.public_key()), critical=False)
              .sign(ca_key, hashes.SHA256()))

    pem = serialization.Encoding.PEM
    (out_dir / "ca.pem").write_bytes(ca.public_bytes(pem))
    (out_dir / "ca.der").write_bytes(ca.public_bytes(serialization.Encoding.DER))
    (out_dir / "server.pem").write_bytes(server.public_bytes(pem) + ca.public_bytes(pem))
    server_key = out_dir / "server.key"
    server_key.write_bytes(key.private_bytes(pem, serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption()))
    server_key.chmod(0o600)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: test_ca.py OUT_DIR")
    main(Path(sys.argv[1]))
