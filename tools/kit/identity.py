"""The signing identity: a PKCS#12 file, or a PEM chain (signer first) and
key, that must be able to sign code before anything is made."""
import base64
import datetime
import hashlib
import os
import re
from dataclasses import dataclass
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID

from kit.refusal import Refusal, say
from make_package import Signing


@dataclass
class Identity:
    signing: Signing  # what the package maker signs with
    subject: str      # the signer's common name
    chain: list       # the certificates, signer first


def read_password(env_name):
    if env_name is None:
        return None
    if env_name not in os.environ:
        raise Refusal(f"--password-env {env_name}: that environment variable is not set")
    return os.environ[env_name].encode("utf-8")


def same_key(certificate: x509.Certificate, key) -> bool:
    public = serialization.PublicFormat.SubjectPublicKeyInfo
    der = serialization.Encoding.DER
    return key is not None and key.public_key().public_bytes(der, public) == \
        certificate.public_key().public_bytes(der, public)


def check_usage(certificate: x509.Certificate) -> None:
    try:
        usage = certificate.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
        if ExtendedKeyUsageOID.CODE_SIGNING not in usage:
            raise Refusal("signing identity: the certificate is not for code signing")
    except x509.ExtensionNotFound:
        pass
    try:
        if not certificate.extensions.get_extension_for_class(x509.KeyUsage).value \
                .digital_signature:
            raise Refusal("signing identity: the certificate may not make signatures")
    except x509.ExtensionNotFound:
        pass


def check_signer(certificate: x509.Certificate, key) -> str:
    """The signer's common name, once its certificate and key can sign code together."""
    if not same_key(certificate, key):
        raise Refusal("signing identity: the private key does not belong to the certificate")
    check_usage(certificate)
    names = certificate.subject.get_attributes_for_oid(x509.NameOID.COMMON_NAME)
    subject = names[0].value if names else certificate.subject.rfc4514_string()
    ends = getattr(certificate, "not_valid_after_utc", None) or \
        certificate.not_valid_after.replace(tzinfo=datetime.timezone.utc)
    starts = getattr(certificate, "not_valid_before_utc", None) or \
        certificate.not_valid_before.replace(tzinfo=datetime.timezone.utc)
    now = datetime.datetime.now(datetime.timezone.utc)
    if ends < now:
        say(f"warning: the signing certificate of {subject!r} expired on "
            f"{ends:%Y-%m-%d}")
    if starts > now:
        say(f"warning: the signing certificate of {subject!r} is not valid "
            f"before {starts:%Y-%m-%d %H:%M} UTC: Windows and the updater refuse its "
            "signatures until then")
    return subject


def read_pkcs12(path: Path, password, password_env) -> Identity:
    if not path.is_file():
        raise Refusal(f"--pkcs12: no such file: {path}")
    try:
        key, certificate, others = pkcs12.load_key_and_certificates(path.read_bytes(), password)
    except (ValueError, TypeError) as error:
        raise Refusal(f"--pkcs12 {path}: cannot be opened (wrong password, or not "
                      f"PKCS#12): {error}")
    if certificate is None:
        raise Refusal(f"--pkcs12 {path}: holds no certificate")
    return Identity(Signing(pkcs12=str(path.resolve()), password_env=password_env),
                    check_signer(certificate, key), [certificate, *others])


PEM_CERTIFICATE = re.compile(
    rb"-----BEGIN CERTIFICATE-----\r?\n.*?-----END CERTIFICATE-----", re.DOTALL)


def load_pem_chain(data: bytes) -> list:
    """Every certificate of a PEM file, in its order; ValueError for none or a bad one."""
    blocks = PEM_CERTIFICATE.findall(data)
    if not blocks:
        raise ValueError("no certificate in it")
    return [x509.load_pem_x509_certificate(block) for block in blocks]


def read_pem(cert_path: Path, key_path: Path, password, password_env) -> Identity:
    for flag, path in (("--cert", cert_path), ("--key", key_path)):
        if not path.is_file():
            raise Refusal(f"{flag}: no such file: {path}")
    try:
        chain = load_pem_chain(cert_path.read_bytes())  # the signer comes first
    except ValueError as error:
        raise Refusal(f"--cert {cert_path}: not a PEM certificate chain: {error}")
    try:
        key = serialization.load_pem_private_key(key_path.read_bytes(), password)
    except (ValueError, TypeError) as error:
        raise Refusal(f"--key {key_path}: cannot be read (wrong or missing password, or not "
                      f"a PEM key): {error}")
    signing = Signing(cert=str(cert_path.resolve()), key=str(key_path.resolve()),
                      password_env=password_env)
    return Identity(signing, check_signer(chain[0], key), chain)


def read_identity(options) -> Identity:
    if options.pkcs12 and (options.cert or options.key):
        raise Refusal("--pkcs12 and --cert/--key name two signing identities: give one")
    if bool(options.cert) != bool(options.key):
        raise Refusal("--cert and --key go together")
    password = read_password(options.password_env)
    if options.pkcs12:
        identity = read_pkcs12(Path(options.pkcs12), password, options.password_env)
    elif options.cert:
        identity = read_pem(Path(options.cert), Path(options.key), password,
                            options.password_env)
    else:
        raise Refusal("a signing identity is needed: --pkcs12 FILE, or --cert and --key")
    check_expected(identity, options.expect_publisher or [])
    return identity


# A key pin as the updater's build takes one: "sha256/" and the base64 of
# 32 bytes, 43 characters (the last with its two spare bits zero) and "=".
PIN_PREFIX = "sha256/"
PIN_PATTERN = re.compile(r"sha256/[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=")


def only_common_name(certificate: x509.Certificate):
    """The subject's common name as the updater reads it: exactly one, without
    a NUL; None otherwise (the updater trusts no such signer)."""
    names = certificate.subject.get_attributes_for_oid(x509.NameOID.COMMON_NAME)
    if len(names) != 1 or "\0" in names[0].value:
        return None
    return names[0].value


def check_expected(identity: Identity, expected: list) -> None:
    """The signer must pass the rule of the updater builds whose
    VORN_TRUSTED_PUBLISHERS is `expected`: its common name is one of the
    names, and when any key pin is listed, a certificate of its chain has a
    pinned key. The list is refused as those builds refuse it."""
    if not expected:
        return
    for entry in expected:
        if entry == "" or any("\x01" <= c <= "\x1f" for c in entry):
            raise Refusal(f"--expect-publisher {entry!r}: a name is empty or holds a control "
                          "character (updater builds refuse it)")
        if entry.startswith(PIN_PREFIX) and not PIN_PATTERN.fullmatch(entry):
            raise Refusal(f"--expect-publisher {entry!r}: no key pin (sha256/ and the "
                          "44-character base64 SHA-256 of a SubjectPublicKeyInfo)")
    names = [e for e in expected if not e.startswith(PIN_PREFIX)]
    pins = [e for e in expected if e.startswith(PIN_PREFIX)]
    if not names:
        raise Refusal("--expect-publisher names no publisher: key pins narrow names, they "
                      "trust no signer on their own (updater builds refuse such a list)")
    name = only_common_name(identity.chain[0])
    refused = "; an updater built with that list would refuse every package of this release"
    if name not in names:
        signer = repr(name) if name is not None else \
            f"{identity.subject!r}, which has not exactly one common name,"
        raise Refusal(f"--expect-publisher: the signer {signer} is none of the names "
                      f"{', '.join(map(repr, names))}{refused}")
    chain = [pin for _, _, pin in chain_pins(identity.chain)]
    if pins and not set(chain) & set(pins):
        raise Refusal(f"--expect-publisher: no certificate of the signer's chain has a key "
                      f"pinned by {', '.join(pins)} (its pins: {', '.join(chain)}; a pinned "
                      f"root must be in the chain given){refused}")


def chain_pins(chain: list) -> list:
    """(role, subject, pin) of each certificate of the chain, signer first:
    the pin is "sha256/" and the base64 SHA-256 of its SubjectPublicKeyInfo,
    the form the updater's publisher list takes to pin a key."""
    spki = (serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    pins = []
    for index, certificate in enumerate(chain):
        digest = hashlib.sha256(certificate.public_key().public_bytes(*spki)).digest()
        role = "signer" if index == 0 else \
            "root" if certificate.subject == certificate.issuer else "intermediate"
        pins.append((role, certificate.subject.rfc4514_string(),
                     "sha256/" + base64.b64encode(digest).decode()))
    return pins
