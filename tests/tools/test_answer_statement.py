"""tools/answer_statement.py: the statement's exact bytes, its strict
reading, the key id and the signature checked against openssl, and the
private key's loading."""

import hashlib
import os
import subprocess
import sys
from pathlib import Path

import pytest
from cryptography.hazmat.primitives.asymmetric import rsa

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))

import answer_statement as a  # noqa: E402  (tools/ is not a package)

SHA = "81b5de0682c15081a0c3f0e2a7a8a0d1b8b1b2c0e6f1d9a3c4b5a6978877665f"
URL = "https://update.example.com/packages/vorn-browser-1.1.0.0-portable-64bit-stable.exe"
EXAMPLE = (b"format=1\nproduct=browser\nvariant=portable-64bit\nchannel=stable\n"
           b"version=1.1.0.0\nlocation=" + URL.encode() + b"\nsize=279472\nsha256=" +
           SHA.encode() + b"\nexpires=1767225600\n")


@pytest.fixture(scope="module")
def key():
    return a.generate_private_key()


def example():
    return a.Statement("browser", "portable-64bit", "stable", "1.1.0.0", URL, 279472, SHA,
                       1767225600)


def test_statement_is_the_nine_lines_byte_for_byte():
    assert example().to_bytes() == EXAMPLE
    assert a.Statement.from_bytes(EXAMPLE) == example()


def test_statement_without_a_build_leaves_four_values_empty():
    data = a.Statement.no_build("flash", "32bit", "testing", 5).to_bytes()
    assert data == (b"format=1\nproduct=flash\nvariant=32bit\nchannel=testing\nversion=\n"
                    b"location=\nsize=\nsha256=\nexpires=5\n")
    assert a.Statement.from_bytes(data).size is None


def test_statement_for_a_package_has_its_size_and_digest(tmp_path):
    package = tmp_path / "p.exe"
    package.write_bytes(b"MZ" + bytes(range(256)) * 5000)
    statement = a.Statement.for_package("browser", "installer-64bit", "stable", "2.0", URL,
                                        package, 9)
    assert statement.size == package.stat().st_size
    assert statement.sha256 == hashlib.sha256(package.read_bytes()).hexdigest()


def _replace(old, new):
    assert old in EXAMPLE
    return EXAMPLE.replace(old, new)


REFUSED = {
    "tenth line": EXAMPLE + b"extra=1\n",
    "CR before LF": EXAMPLE.replace(b"\n", b"\r\n"),
    "one CR": _replace(b"channel=stable\n", b"channel=stable\r\n"),
    "blank before =": _replace(b"version=", b"version ="),
    "blank after =": _replace(b"version=", b"version= "),
    "empty line": _replace(b"channel=stable\n", b"channel=stable\n\n"),
    "no final LF": EXAMPLE[:-1],
    "wrong order": _replace(b"product=browser\nvariant=portable-64bit\n",
                            b"variant=portable-64bit\nproduct=browser\n"),
    "format 2": _replace(b"format=1", b"format=2"),
    "unknown product": _replace(b"product=browser", b"product=mail"),
    "variant of the other product": _replace(b"variant=portable-64bit", b"variant=64bit"),
    "unknown channel": _replace(b"channel=stable", b"channel=beta"),
    "sha256 upper case": _replace(SHA.encode(), SHA.upper().encode()),
    "sha256 short": _replace(SHA.encode(), SHA[:-1].encode()),
    "size leading zero": _replace(b"size=279472", b"size=0279472"),
    "size with sign": _replace(b"size=279472", b"size=+279472"),
    "size overflow": _replace(b"size=279472", b"size=18446744073709551616"),
    "expires overflow": _replace(b"expires=1767225600", b"expires=18446744073709551616"),
    "expires empty": _replace(b"expires=1767225600", b"expires="),
    "version not dotted": _replace(b"version=1.1.0.0", b"version=1.1.0.0 "),
    "build without size": _replace(b"size=279472", b"size="),
    "no build but a location": _replace(b"version=1.1.0.0", b"version="),
    "not UTF-8": _replace(b"location=https", b"location=\xffhttps"),
    "expires leading zero": _replace(b"expires=1767225600", b"expires=00"),
    "blank in the location": _replace(b"packages/", b"packages /"),
    "DEL in the location": _replace(b"packages/", b"packages\x7f/"),
}


@pytest.mark.parametrize("name", REFUSED)
def test_statement_reading_refuses(name):
    with pytest.raises(a.AnswerError):
        a.Statement.from_bytes(REFUSED[name])


def test_largest_values_are_read():
    data = _replace(b"size=279472", b"size=18446744073709551615")
    assert a.Statement.from_bytes(data).size == (1 << 64) - 1


def _openssl_der(public_pem: bytes) -> bytes:
    return subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=public_pem,
                          capture_output=True, check=True).stdout


def test_key_id_is_the_start_of_sha256_over_the_der_key_openssl_writes(key):
    der = _openssl_der(a.public_key_pem(key.public_key()))
    assert a.key_id(key) == hashlib.sha256(der).hexdigest()[:16]
    assert a.key_id(key.public_key()) == a.key_id(key)


def _der_integer(value: bytes) -> bytes:
    value = value.lstrip(b"\0") or b"\0"
    if value[0] & 0x80:
        value = b"\0" + value
    return bytes([2, len(value)]) + value


def test_signature_is_r_and_s_that_openssl_verifies(key, tmp_path):
    value = a.sign(key, example())
    kid, statement, signature = a.split_header(value)
    assert kid == a.key_id(key) and statement == EXAMPLE and len(signature) == 64
    body = _der_integer(signature[:32]) + _der_integer(signature[32:])
    (tmp_path / "sig.der").write_bytes(bytes([0x30, len(body)]) + body)
    (tmp_path / "key.pem").write_bytes(a.public_key_pem(key.public_key()))
    (tmp_path / "statement").write_bytes(statement)
    run = subprocess.run(["openssl", "dgst", "-sha256", "-verify", tmp_path / "key.pem",
                          "-signature", tmp_path / "sig.der", tmp_path / "statement"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr


def test_verify_gives_the_statement_under_either_of_two_keys(key):
    other = a.generate_private_key()
    for signer in (key, other):
        assert a.verify(a.sign(signer, example()),
                        [key.public_key(), other.public_key()]) == example()


def _flip_last_signature_byte(value):
    kid, statement, signature = a.split_header(value)
    return a.header_value(kid, statement, signature[:-1] + bytes([signature[-1] ^ 1]))


def _change_statement(value):
    kid, statement, signature = a.split_header(value)
    return a.header_value(kid, statement.replace(b"1.1.0.0", b"1.1.0.1", 1), signature)


HOSTILE_VALUES = {
    "changed signature": _flip_last_signature_byte,
    "changed statement": _change_statement,
    "unknown key": lambda value: a.sign(a.generate_private_key(), example()),
    "two fields": lambda value: value.rsplit(".", 1)[0],
    "four fields": lambda value: value + ".x",
    "upper-case key id": lambda value: value[:16].upper() + value[16:],
    "padding": lambda value: value + "=",
    "blank": lambda value: value.replace(".", ". ", 1),
    "short signature": lambda value: value[:-3],
}


@pytest.mark.parametrize("name", HOSTILE_VALUES)
def test_verify_refuses(key, name):
    value = HOSTILE_VALUES[name](a.sign(key, example()))
    with pytest.raises(a.AnswerError):
        a.verify(value, [key.public_key()])


def test_verify_refuses_a_good_signature_over_a_bad_statement(key):
    value = a.sign_bytes(key, EXAMPLE + b"extra=1\n")
    with pytest.raises(a.AnswerError, match="lines"):
        a.verify(value, [key.public_key()])


@pytest.mark.parametrize("text,ok", [("", True), ("QQ", True), ("QR", False), ("QQ==", False),
                                     ("Q", False), ("a+b/", False), ("_-_-", True)])
def test_b64url_is_strict(text, ok):
    if ok:
        assert a.b64url_encode(a.b64url_decode(text)) == text
    else:
        with pytest.raises(a.AnswerError):
            a.b64url_decode(text)


def test_private_key_password_comes_from_the_named_variable(key, tmp_path, monkeypatch):
    path = tmp_path / "answers.key"
    path.write_bytes(a.private_key_pem(key, b"s3cret"))
    monkeypatch.setenv("ANSWER_PASSWORD", "s3cret")
    assert a.key_id(a.load_private_key(path, "ANSWER_PASSWORD")) == a.key_id(key)
    monkeypatch.setenv("ANSWER_PASSWORD", "wrong")
    with pytest.raises(a.AnswerError, match="password"):
        a.load_private_key(path, "ANSWER_PASSWORD")
    monkeypatch.delenv("ANSWER_PASSWORD")
    with pytest.raises(a.AnswerError, match="not set"):
        a.load_private_key(path, "ANSWER_PASSWORD")
    with pytest.raises(a.AnswerError):
        a.load_private_key(path)


def test_private_key_refusals(tmp_path):
    with pytest.raises(a.AnswerError, match="cannot read"):
        a.load_private_key(tmp_path / "missing.key")
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    path = tmp_path / "rsa.key"
    path.write_bytes(rsa_key.private_bytes(
        a.serialization.Encoding.PEM, a.serialization.PrivateFormat.PKCS8,
        a.serialization.NoEncryption()))
    with pytest.raises(a.AnswerError, match="P-256"):
        a.load_private_key(path)
    os.chmod(path, 0o000)
    if os.geteuid() != 0:  # root reads any file
        with pytest.raises(a.AnswerError, match="cannot read"):
            a.load_private_key(path)


def test_statement_refuses_to_write_what_it_would_not_read():
    bad = a.Statement("browser", "portable-64bit", "stable", "1.1.0.0", URL, -1, SHA, 5)
    with pytest.raises(a.AnswerError):
        bad.to_bytes()


# What the writer refuses: a statement it writes must read back as itself,
# and the updater takes a location as one token.
WRITE_REFUSED = {
    "blank in the location": {"location": URL.replace("packages/", "packages /")},
    "blank at the location's end": {"location": URL + " "},
    "tab in the location": {"location": URL.replace("packages/", "packages\t/")},
    "LF in the location": {"location": URL + "\nsize=1"},
    "DEL in the location": {"location": URL.replace("packages/", "packages\x7f/")},
    "empty location of a build": {"location": ""},
    "version not dotted": {"version": "1.1.0.0 "},
    "no build but a size": {"version": "", "location": "", "sha256": "", "size": 5},
}


@pytest.mark.parametrize("name", WRITE_REFUSED)
def test_statement_writing_refuses(name):
    import dataclasses
    with pytest.raises(a.AnswerError):
        dataclasses.replace(example(), **WRITE_REFUSED[name]).to_bytes()
