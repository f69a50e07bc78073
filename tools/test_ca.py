#!/usr/bin/python3
"""Makes the test certificate authority, the loopback server certificate and the test code-signing identities."""
# Usage: test_ca.py OUT_DIR
# Writes, all under OUT_DIR:
#   ca.pem, ca.der (for the Wine prefix's Root store), ca.key
#   server.pem, server.key            the local HTTPS service (leaf + root)
#   codesign.pem, codesign.key        CN "Vorn Test Publisher", code signing:
#                                     the signer the test build pins
#   codesign_other.pem/.key           CN "Other Test Publisher", same root,
#                                     not pinned
#   codesign_next.pem/.key            CN "Vorn Next Test Publisher", same root:
#                                     the signer a certificate rotation moves
#                                     to, trusted only by vorn_updater_next
#   codesign_rogue.pem/.key           CN "Vorn Test Publisher" under a root of
#                                     its own that no store ever holds
#   codesign_expired.pem/.key         CN "Vorn Test Publisher", expired
#   codesign_serverauth.pem/.key      CN "Vorn Test Publisher", serverAuth only
# Every .pem is the leaf followed by its root. Keys never leave the build
# tree. WinHTTP matches host names against DNS subject-alternative names
# only, so the loopback addresses appear as DNS names as well as IP
# addresses. Sign with
#   osslsigncode sign -h sha256 -certs X.pem -key X.key -in IN -out OUT
import datetime
import ipaddress
import sys
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

LOOPBACK_NAMES = ["127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.5", "localhost"]
PINNED_PUBLISHER = "Vorn Test Publisher"
NEXT_PUBLISHER = "Vorn Next Test Publisher"
PEM = serialization.Encoding.PEM
# An authority with less than this left to run is made anew.
MARGIN = datetime.timedelta(days=2)


def name(common_name: str) -> x509.Name:
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Vorn Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


# Debian's cryptography (38) gives validity times without a zone, in UTC.
def not_before_of(cert: x509.Certificate) -> datetime.datetime:
    return cert.not_valid_before.replace(tzinfo=datetime.timezone.utc)


def not_after_of(cert: x509.Certificate) -> datetime.datetime:
    return cert.not_valid_after.replace(tzinfo=datetime.timezone.utc)


def load_chain(pem: bytes) -> list:
    end = b"-----END CERTIFICATE-----"
    return [x509.load_pem_x509_certificate(block + end)
            for block in pem.split(end) if block.strip()]


def new_key() -> rsa.RSAPrivateKey:
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def write_key(path: Path, key: rsa.RSAPrivateKey) -> None:
    path.write_bytes(key.private_bytes(PEM, serialization.PrivateFormat.PKCS8,
                                       serialization.NoEncryption()))
    path.chmod(0o600)


ROOT_PATH_LENGTH = 1


def make_root(common_name: str, now: datetime.datetime):
    key = new_key()
    root = (x509.CertificateBuilder()
            .subject_name(name(common_name)).issuer_name(name(common_name))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            # One issuing authority may stand between it and a signer (the
            # trust check's tests pin one).
            .add_extension(x509.BasicConstraints(ca=True, path_length=ROOT_PATH_LENGTH),
                           critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                         False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                           critical=False)
            .sign(key, hashes.SHA256()))
    return root, key


def load_root(out_dir: Path, now: datetime.datetime):
    """The earlier authority while it has days to run, so that the Wine
    prefix's Root store gathers one test root per build tree, not one per
    run; None when it must be made anew."""
    files = [out_dir / n for n in ("ca.pem", "ca.der", "ca.key")]
    if not all(f.is_file() for f in files):
        return None
    root = x509.load_pem_x509_certificate(files[0].read_bytes())
    if not_after_of(root) <= now + MARGIN:
        return None
    # A root of an earlier make that allows no issuing authority below it.
    constraints = root.extensions.get_extension_for_class(x509.BasicConstraints).value
    if constraints.path_length != ROOT_PATH_LENGTH:
        return None
    key = serialization.load_pem_private_key(files[2].read_bytes(), password=None)
    return root, key


def leaf(common_name, root, root_key, usages, not_before, not_after, alt_names=None):
    key = new_key()
    builder = (x509.CertificateBuilder()
               .subject_name(name(common_name)).issuer_name(root.subject)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(not_before).not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
               .add_extension(x509.ExtendedKeyUsage(usages), critical=False)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                              critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                   root_key.public_key()), critical=False))
    if alt_names:
        builder = builder.add_extension(x509.SubjectAlternativeName(alt_names), critical=False)
    return builder.sign(root_key, hashes.SHA256()), key


def identity_current(out_dir: Path, stem: str, root, now, expired: bool) -> bool:
    """True when STEM.pem and STEM.key exist, the chain ends in `root` (any
    root of its own when `root` is None) and the leaf is still valid for
    days (already expired, for the expired identity)."""
    pem, key = out_dir / f"{stem}.pem", out_dir / f"{stem}.key"
    if not (pem.is_file() and key.is_file()):
        return False
    chain = load_chain(pem.read_bytes())
    if len(chain) != 2:
        return False
    if root is not None and chain[1] != root:
        return False
    if expired:
        return not_after_of(chain[0]) < now
    return all(not_after_of(c) > now + MARGIN for c in chain)


def write_identity(out_dir: Path, stem: str, cert, key, root) -> None:
    write_key(out_dir / f"{stem}.key", key)
    (out_dir / f"{stem}.pem").write_bytes(cert.public_bytes(PEM) + root.public_bytes(PEM))


def main(out_dir: Path) -> None:
    out_dir.mkdir(parents=True, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    loaded = load_root(out_dir, now)
    if loaded is None:
        root, root_key = make_root("Vorn Test Root CA", now)
        write_key(out_dir / "ca.key", root_key)
        (out_dir / "ca.pem").write_bytes(root.public_bytes(PEM))
        (out_dir / "ca.der").write_bytes(root.public_bytes(serialization.Encoding.DER))
    else:
        root, root_key = loaded
    # Leaves run as long as their root, so they stay valid while it is kept.
    not_before, not_after = not_before_of(root), not_after_of(root)

    alt_names = [x509.DNSName(n) for n in LOOPBACK_NAMES]
    alt_names += [x509.IPAddress(ipaddress.ip_address(n)) for n in LOOPBACK_NAMES if n[0].isdigit()]
    code_signing, server_auth = [ExtendedKeyUsageOID.CODE_SIGNING], [ExtendedKeyUsageOID.SERVER_AUTH]
    # The expired signer was valid for a while inside its root's lifetime,
    # and ended an hour ago (or at once, for a root made just now).
    expired_after = max(now - datetime.timedelta(hours=1), not_before + datetime.timedelta(minutes=1))
    trusted = {
        "server": lambda: leaf("127.0.0.1", root, root_key, server_auth, not_before, not_after,
                               alt_names),
        "codesign": lambda: leaf(PINNED_PUBLISHER, root, root_key, code_signing, not_before,
                                 not_after),
        "codesign_other": lambda: leaf("Other Test Publisher", root, root_key, code_signing,
                                       not_before, not_after),
        "codesign_next": lambda: leaf(NEXT_PUBLISHER, root, root_key, code_signing, not_before,
                                      not_after),
        "codesign_expired": lambda: leaf(PINNED_PUBLISHER, root, root_key, code_signing,
                                         not_before, expired_after),
        "codesign_serverauth": lambda: leaf(PINNED_PUBLISHER, root, root_key, server_auth,
                                            not_before, not_after),
    }
    for stem, make in trusted.items():
        expired = stem == "codesign_expired"
        if not identity_current(out_dir, stem, root, now, expired):
            cert, key = make()
            write_identity(out_dir, stem, cert, key, root)

    # The rogue root bears the trusted root's name but a key of its own. It
    # is thrown away once its one leaf is made: nothing but this chain ever
    # carries it, and no store is given it.
    if not identity_current(out_dir, "codesign_rogue", None, now, False):
        rogue_root, rogue_key = make_root("Vorn Test Root CA", now)
        cert, key = leaf(PINNED_PUBLISHER, rogue_root, rogue_key, code_signing,
                         not_before_of(rogue_root), not_after_of(rogue_root))
        write_identity(out_dir, "codesign_rogue", cert, key, rogue_root)


if __name__ == "__main__":
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print("usage: test_ca.py OUT_DIR\n\n" + __doc__)
        sys.exit(0)
    if len(sys.argv) != 2:
        sys.exit("usage: test_ca.py OUT_DIR")
    main(Path(sys.argv[1]))
