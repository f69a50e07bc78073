"""Signing as a vendor relies on it: the same inputs make byte-identical
packages (SOURCE_DATE_EPOCH), and --timestamp-url has each signature
countersigned by an RFC 3161 timestamp authority (one made here with
openssl's "ts" command behind a small HTTP handler on loopback)."""

import datetime
import hashlib
import http.server
import os
import shutil
import subprocess
import threading

import pytest
from conftest import full_release, make_dist, run_kit
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

EPOCH = "1767225600"  # 2026-01-01 00:00:00 UTC


def signing(identities):
    return ("--cert", str(identities.cert), "--key", str(identities.key))


def package_digests(out):
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted((out / "packages").iterdir())}


def test_same_inputs_make_byte_identical_packages(tmp_path, identities):
    # Two copies of the vendor's build folders, made at different times
    # (their files' times differ), built in different folders.
    first, second = make_dist(tmp_path / "one" / "dist"), tmp_path / "two" / "elsewhere" / "dist"
    shutil.copytree(first, second)
    for path in second.rglob("*"):
        if path.is_file():
            os.utime(path, (path.stat().st_mtime - 3600,) * 2)
    # ... on machines in different time zones (gcab stores UTC times).
    one = run_kit(full_release(first), tmp_path / "one" / "out", *signing(identities),
                  env={"SOURCE_DATE_EPOCH": EPOCH, "TZ": "UTC"})
    two = run_kit(full_release(second), tmp_path / "two" / "out", *signing(identities),
                  env={"SOURCE_DATE_EPOCH": EPOCH, "TZ": "Asia/Tokyo"})
    assert one.returncode == 0 and two.returncode == 0, one.stderr + two.stderr
    digests = package_digests(tmp_path / "one" / "out")
    assert len(digests) == 9
    assert digests == package_digests(tmp_path / "two" / "out")
    assert (tmp_path / "one/out/SHA256SUMS").read_bytes() == \
        (tmp_path / "two/out/SHA256SUMS").read_bytes()
    # The signing time is the epoch's.
    verify = subprocess.run(["osslsigncode", "verify", "-CAfile", str(identities.root), "-in",
                             str(tmp_path / "one/out/packages/"
                                 "vorn-browser-1.1.0.0-portable-64bit-stable.exe")],
                            capture_output=True, text=True)
    assert "Signing time: Jan  1 00:00:00 2026 GMT" in verify.stdout, verify.stdout
    # The epoch decides: another one makes other packages.
    three = run_kit(full_release(first), tmp_path / "three", *signing(identities),
                    env={"SOURCE_DATE_EPOCH": str(int(EPOCH) + 86400)})
    assert three.returncode == 0, three.stderr
    other = package_digests(tmp_path / "three")
    assert all(other[name] != digests[name] for name in digests)


def test_a_bad_source_date_epoch_is_refused(tmp_path, dist, identities):
    result = run_kit(full_release(dist), tmp_path / "out", *signing(identities),
                     env={"SOURCE_DATE_EPOCH": "yesterday"})
    assert result.returncode == 2 and "SOURCE_DATE_EPOCH" in result.stderr, result.stderr


class TimestampAuthority:
    """An RFC 3161 timestamp authority on a loopback port: openssl ts -reply
    answers each query posted to it."""

    def __init__(self, folder):
        folder.mkdir()
        now = datetime.datetime.now(datetime.timezone.utc)
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Kit Test Timestamps")])
        certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                       .public_key(key.public_key()).serial_number(x509.random_serial_number())
                       .not_valid_before(now - datetime.timedelta(days=1))
                       .not_valid_after(now + datetime.timedelta(days=10))
                       .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
                       .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.TIME_STAMPING]),
                                      True)
                       .sign(key, hashes.SHA256()))
        self.cert = folder / "tsa.pem"
        self.cert.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
        key_file = folder / "tsa.key"
        key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                               serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()))
        config = folder / "tsa.cnf"
        config.write_text(f"""[ tsa ]
default_tsa = kit_tsa
[ kit_tsa ]
serial = {folder / 'serial'}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
""")
        (folder / "serial").write_text("01\n")
        self.queries = []
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                authority.queries.append(self.headers.get("Content-Type"))
                reply = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", str(config), "-queryfile", "/dev/stdin",
                     "-inkey", str(key_file), "-signer", str(authority.cert), "-out",
                     "/dev/stdout"], input=query, capture_output=True, check=True).stdout
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def authority(tmp_path):
    started = TimestampAuthority(tmp_path / "tsa")
    yield started
    started.stop()


def test_signatures_are_timestamped_by_the_given_authority(tmp_path, dist, identities,
                                                           authority):
    release = {"package_url": "https://127.0.0.1/packages",
               "channels": {"stable": {"browser": {
                   "version": "1.1.0.0", "installer": {"64bit": str(dist / "setup.exe")},
                   "portable": {"64bit": str(dist / "portable64")}}}}}
    made = run_kit(release, tmp_path / "out", *signing(identities),
                   extra=("--timestamp-url", authority.url))
    assert made.returncode == 0, made.stderr
    assert authority.queries == ["application/timestamp-query"] * 2
    for package in (tmp_path / "out" / "packages").iterdir():
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", str(identities.root),
                                 "-TSA-CAfile", str(authority.cert), "-in", str(package)],
                                capture_output=True, text=True)
        assert verify.returncode == 0, verify.stdout + verify.stderr
        assert "Timestamp Server Signature verification: ok" in verify.stdout, verify.stdout
        assert "CN=Kit Test Timestamps" in verify.stdout, verify.stdout


def test_an_unreachable_authority_fails_the_release(tmp_path, dist, identities, authority):
    url = authority.url
    authority.stop()
    release = {"package_url": "https://127.0.0.1/packages",
               "channels": {"stable": {"browser": {
                   "version": "1.1.0.0", "installer": {"64bit": str(dist / "setup.exe")}}}}}
    made = run_kit(release, tmp_path / "out", *signing(identities),
                   extra=("--timestamp-url", url))
    assert made.returncode == 2, made.stdout + made.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("url", ["ftp://tsa.example/", "http://tsa.example/a b", "tsa.example"])
def test_timestamp_urls_are_checked(tmp_path, dist, identities, url):
    made = run_kit(full_release(dist), tmp_path / "out", *signing(identities),
                   extra=("--timestamp-url", url))
    assert made.returncode == 2 and "--timestamp-url" in made.stderr, made.stderr
