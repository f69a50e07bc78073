#!/usr/bin/python3
"""Signed update answers: the statement, its key id and signature, as the release kit and the tests make and read them."""
# An update check's answer carries, beside its version and location headers,
# one more header ("Vorn-Answer" for the browser, "Vorn-Flash-Answer" for
# the plug-in) whose value is
#
#   <key id>.<statement, base64url>.<signature r||s, base64url>
#
# The statement is nine "name=value" lines, each ending in LF, in a fixed
# order; the signature is ECDSA P-256 over SHA-256 of the statement's bytes;
# the key id is the first 8 bytes of SHA-256 over the key's DER
# SubjectPublicKeyInfo, in lowercase hex. The updater (signed_answer.cc and
# answer_verify_win.cc) reads exactly this.
#
# A library: the release kit, the test update service and the tests import
# it. Nothing here prints or exits.

import base64
import binascii
import hashlib
import os
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, Optional, Union

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import (decode_dss_signature,
                                                             encode_dss_signature)

FORMAT = "1"
FIELDS = ("format", "product", "variant", "channel", "version", "location", "size", "sha256",
          "expires")
VARIANTS = {
    "browser": ("installer-32bit", "installer-64bit", "portable-32bit", "portable-64bit"),
    "flash": ("32bit", "64bit"),
}
CHANNELS = ("stable", "testing")
HEADERS = {"browser": "Vorn-Answer", "flash": "Vorn-Flash-Answer"}

# 32 bytes each of r and s, big-endian.
_COORDINATE_BYTES = 32
_KEY_ID = re.compile(r"[0-9a-f]{16}")
_SHA256 = re.compile(r"[0-9a-f]{64}")
# Decimal without sign or leading zero; the size and expiry fit 64 bits.
_DECIMAL = re.compile(r"0|[1-9][0-9]*")
_DOTTED = re.compile(r"[0-9]+(\.[0-9]+)*")
_B64URL = re.compile(r"[A-Za-z0-9_-]*")
_MAX_U64 = (1 << 64) - 1

PublicKey = ec.EllipticCurvePublicKey
PrivateKey = ec.EllipticCurvePrivateKey


class AnswerError(ValueError):
    """A statement or header value that is not of the format, or that does not verify."""


# --- base64url without padding ----------------------------------------------

def b64url_encode(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text: str) -> bytes:
    """Strict: only the URL alphabet, no padding, no blanks, and no bits set
    past the data in the last character."""
    if not _B64URL.fullmatch(text) or len(text) % 4 == 1:
        raise AnswerError("not base64url without padding")
    try:
        data = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    except binascii.Error as error:
        raise AnswerError("not base64url without padding") from error
    if b64url_encode(data) != text:
        raise AnswerError("base64url with stray bits in its last character")
    return data


# --- keys ---------------------------------------------------------------------

def _require_p256(key) -> None:
    if not isinstance(key, (ec.EllipticCurvePublicKey, ec.EllipticCurvePrivateKey)) or \
            not isinstance(key.curve, ec.SECP256R1):
        raise AnswerError("not an EC P-256 key")


def public_key_der(public_key: PublicKey) -> bytes:
    """The key's DER SubjectPublicKeyInfo."""
    return public_key.public_bytes(serialization.Encoding.DER,
                                   serialization.PublicFormat.SubjectPublicKeyInfo)


def public_key_pem(public_key: PublicKey) -> bytes:
    return public_key.public_bytes(serialization.Encoding.PEM,
                                   serialization.PublicFormat.SubjectPublicKeyInfo)


def key_id(key: Union[PublicKey, PrivateKey]) -> str:
    """16 lowercase hex digits: the first 8 bytes of SHA-256 over the public
    key's DER SubjectPublicKeyInfo."""
    _require_p256(key)
    public = key.public_key() if isinstance(key, ec.EllipticCurvePrivateKey) else key
    return hashlib.sha256(public_key_der(public)).hexdigest()[:16]


def generate_private_key() -> PrivateKey:
    return ec.generate_private_key(ec.SECP256R1())


def private_key_pem(private_key: PrivateKey, password: Optional[bytes] = None) -> bytes:
    encryption = (serialization.BestAvailableEncryption(password) if password
                  else serialization.NoEncryption())
    return private_key.private_bytes(serialization.Encoding.PEM,
                                     serialization.PrivateFormat.PKCS8, encryption)


def load_private_key(path: Union[str, Path], password_env: Optional[str] = None) -> PrivateKey:
    """An EC P-256 private key from a PEM file. With `password_env`, the
    password is the value of that environment variable (which must be set);
    it is never taken from anywhere else. AnswerError when the file cannot
    be read, the password is missing or wrong, or the key is not P-256."""
    password = None
    if password_env is not None:
        if password_env not in os.environ:
            raise AnswerError(f"environment variable {password_env} is not set")
        password = os.environ[password_env].encode("utf-8")
    try:
        data = Path(path).read_bytes()
    except OSError as error:
        raise AnswerError(f"{path}: cannot read the key: {error.strerror}") from error
    try:
        key = serialization.load_pem_private_key(data, password=password)
    except (ValueError, TypeError) as error:
        raise AnswerError(f"{path}: not a readable private key (or wrong password)") from error
    _require_p256(key)
    return key


def load_public_key(path: Union[str, Path]) -> PublicKey:
    """An EC P-256 public key from a PEM SubjectPublicKeyInfo file."""
    try:
        key = serialization.load_pem_public_key(Path(path).read_bytes())
    except (OSError, ValueError) as error:
        raise AnswerError(f"{path}: not a readable public key") from error
    _require_p256(key)
    return key


# --- the statement ----------------------------------------------------------

@dataclass(frozen=True)
class Statement:
    """What the vendor vouches for in one variant's answer. A variant with no
    build has an empty version, location and sha256 and no size."""
    product: str
    variant: str
    channel: str
    version: str
    location: str
    size: Optional[int]
    sha256: str
    expires: int

    @classmethod
    def for_package(cls, product: str, variant: str, channel: str, version: str,
                    location: str, package: Union[str, Path, bytes], expires: int) -> "Statement":
        """The statement of a build, with the size and SHA-256 of `package`
        (its bytes, or a file read in pieces)."""
        if isinstance(package, bytes):
            size, digest = len(package), hashlib.sha256(package).hexdigest()
        else:
            size, digest = file_size_and_sha256(package)
        return cls(product, variant, channel, version, location, size, digest, expires)

    @classmethod
    def no_build(cls, product: str, variant: str, channel: str, expires: int) -> "Statement":
        return cls(product, variant, channel, "", "", None, "", expires)

    def check(self) -> None:
        """AnswerError unless every value has its form."""
        if self.product not in VARIANTS:
            raise AnswerError(f"product {self.product!r} is not one of {sorted(VARIANTS)}")
        if self.variant not in VARIANTS[self.product]:
            raise AnswerError(f"variant {self.variant!r} is not one of {self.product}'s")
        if self.channel not in CHANNELS:
            raise AnswerError(f"channel {self.channel!r} is not stable or testing")
        if not isinstance(self.expires, int) or not 0 <= self.expires <= _MAX_U64:
            raise AnswerError("expires is not seconds since 1970 in 64 bits")
        if self.version == "":
            if self.location or self.sha256 or self.size is not None:
                raise AnswerError("a statement without a build has no location, size or sha256")
            return
        if not _DOTTED.fullmatch(self.version):
            raise AnswerError(f"version {self.version!r} is not a dotted version")
        if not self.location or any(ord(c) < 0x21 or ord(c) == 0x7f for c in self.location):
            raise AnswerError("location is empty or holds a blank or control character")
        if not isinstance(self.size, int) or not 0 <= self.size <= _MAX_U64:
            raise AnswerError("size is not a byte count in 64 bits")
        if not _SHA256.fullmatch(self.sha256):
            raise AnswerError("sha256 is not 64 lowercase hex digits")

    def to_bytes(self) -> bytes:
        """The nine lines, each ending in LF, in UTF-8."""
        self.check()
        values = (FORMAT, self.product, self.variant, self.channel, self.version, self.location,
                  "" if self.size is None else str(self.size), self.sha256, str(self.expires))
        return "".join(f"{name}={value}\n" for name, value in zip(FIELDS, values)).encode("utf-8")

    @classmethod
    def from_bytes(cls, data: bytes) -> "Statement":
        """The strict reading: exactly the nine lines in order, LF only, no
        blanks around "=", every value of its form."""
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as error:
            raise AnswerError("statement is not UTF-8") from error
        if "\r" in text:
            raise AnswerError("statement holds a CR")
        if not text.endswith("\n"):
            raise AnswerError("statement's last line does not end in LF")
        lines = text[:-1].split("\n")
        if len(lines) != len(FIELDS):
            raise AnswerError(f"statement has {len(lines)} lines, not {len(FIELDS)}")
        values = {}
        for name, line in zip(FIELDS, lines):
            if not line.startswith(name + "="):
                raise AnswerError(f"line {line!r} is not {name}=...")
            values[name] = line[len(name) + 1:]
        if values["format"] != FORMAT:
            raise AnswerError(f"format {values['format']!r} is not {FORMAT}")
        for name in ("size", "expires"):
            if values[name] != "" and not _DECIMAL.fullmatch(values[name]):
                raise AnswerError(f"{name} {values[name]!r} is not a plain decimal")
        if values["expires"] == "":
            raise AnswerError("expires is empty")
        statement = cls(values["product"], values["variant"], values["channel"],
                        values["version"], values["location"],
                        int(values["size"]) if values["size"] else None, values["sha256"],
                        int(values["expires"]))
        if values["version"] and values["size"] == "":
            raise AnswerError("a build without a size")
        statement.check()
        return statement


def file_size_and_sha256(path: Union[str, Path]) -> tuple:
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb") as package:
        for piece in iter(lambda: package.read(1 << 20), b""):
            digest.update(piece)
            size += len(piece)
    return size, digest.hexdigest()


# --- the header value -------------------------------------------------------

def signature_bytes(private_key: PrivateKey, data: bytes) -> bytes:
    """ECDSA P-256 over SHA-256 of `data`, as the 64 bytes r || s."""
    r, s = decode_dss_signature(private_key.sign(data, ec.ECDSA(hashes.SHA256())))
    return r.to_bytes(_COORDINATE_BYTES, "big") + s.to_bytes(_COORDINATE_BYTES, "big")


def header_value(key_id_text: str, statement: bytes, signature: bytes) -> str:
    """The three fields joined by "."; any bytes, so that tests can send what
    no signer would."""
    return f"{key_id_text}.{b64url_encode(statement)}.{b64url_encode(signature)}"


def sign_bytes(private_key: PrivateKey, statement: bytes) -> str:
    """The header value for `statement` exactly as given, whatever it holds."""
    _require_p256(private_key)
    return header_value(key_id(private_key), statement, signature_bytes(private_key, statement))


def sign(private_key: PrivateKey, statement: Statement) -> str:
    """The header value for a well-formed statement."""
    return sign_bytes(private_key, statement.to_bytes())


def split_header(value: str) -> tuple:
    """(key id, statement bytes, 64-byte signature) of a header value; the
    signature is not checked here."""
    fields = value.split(".")
    if len(fields) != 3:
        raise AnswerError(f"header value has {len(fields)} fields, not 3")
    if not _KEY_ID.fullmatch(fields[0]):
        raise AnswerError("key id is not 16 lowercase hex digits")
    statement = b64url_decode(fields[1])
    signature = b64url_decode(fields[2])
    if len(signature) != 2 * _COORDINATE_BYTES:
        raise AnswerError(f"signature has {len(signature)} bytes, not 64")
    return fields[0], statement, signature


def verify(value: str, public_keys: Iterable[PublicKey]) -> Statement:
    """The statement of a header value whose key id is one of `public_keys`'
    and whose signature verifies under that key; AnswerError otherwise."""
    kid, statement, signature = split_header(value)
    keys = {key_id(key): key for key in public_keys}
    if kid not in keys:
        raise AnswerError(f"key id {kid} is not one of the keys")
    r = int.from_bytes(signature[:_COORDINATE_BYTES], "big")
    s = int.from_bytes(signature[_COORDINATE_BYTES:], "big")
    try:
        keys[kid].verify(encode_dss_signature(r, s), statement, ec.ECDSA(hashes.SHA256()))
    except InvalidSignature as error:
        raise AnswerError("signature does not verify") from error
    return Statement.from_bytes(statement)


if __name__ == "__main__":
    import sys
    # A library of the release kit and the tests; run, it only says so.
    print("answer_statement.py: a library, not a command: the release kit "
          "(tools/release_kit.py) signs answers with it.\n\n" + __doc__)
    sys.exit(0 if sys.argv[1:2] in (["-h"], ["--help"]) else 2)
