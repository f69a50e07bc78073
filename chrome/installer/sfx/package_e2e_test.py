"""Self-extracting packages for real: made by tools/make_package.py from the
stub of this build tree, signed with a throwaway key, and started under Wine
exactly as the updater starts them ("<package>" -s -d"<folder>", rendered by
the updater's LaunchLine in tests/fixtures/package_start.cc)."""

import datetime
import filecmp
import os
import struct
import subprocess
import sys
from pathlib import Path

import pytest

BUILD_DIR = Path(os.environ.get("VORN_BUILD_DIR", "build/win64-test")).resolve()
SOURCE_DIR = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).parents[3])).resolve()
WINE_RUN = SOURCE_DIR / "cmake" / "wine-run.sh"
MAKE_PACKAGE = SOURCE_DIR / "tools" / "make_package.py"
STUB = BUILD_DIR / "vorn_package_stub.exe"
PASSWORD_ENV = "VORN_TEST_SIGNING_PASSWORD"


def windows_path(path: Path) -> str:
    """The Z: path; a link at the last component stays itself, unresolved."""
    path = Path(path)
    return "Z:" + str(path.parent.resolve() / path.name).replace("/", "\\")


def wine_env() -> dict:
    return dict(os.environ, VORN_BUILD_DIR=str(BUILD_DIR), VORN_WINE_DISPLAY="0")


def run_wine(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(WINE_RUN), str(BUILD_DIR / "winerun.exe"), *args],
                          env=wine_env(), capture_output=True, timeout=180,
                          stdin=subprocess.DEVNULL)


def start_package(package: Path, folder: Path) -> subprocess.CompletedProcess:
    """Runs the package as the updater does; checks the rendered line."""
    result = run_wine(str(BUILD_DIR / "package_start.exe"), windows_path(package),
                      windows_path(folder))
    line = result.stdout.decode("utf-8").splitlines()[0]
    assert line == f'"{windows_path(package)}" -s -d"{windows_path(folder)}"'
    return result


def make_package(*args, env=None) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(MAKE_PACKAGE), *map(str, args)],
                          capture_output=True, timeout=300, env=env,
                          stdin=subprocess.DEVNULL)


def stderr_of(result) -> str:
    return result.stderr.decode("utf-8", errors="replace")


def all_files(folder: Path) -> list:
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*"))


def assert_same_tree(expected: Path, actual: Path):
    assert all_files(actual) == all_files(expected)
    for name in all_files(expected):
        if (expected / name).is_file():
            assert filecmp.cmp(expected / name, actual / name, shallow=False), name


@pytest.fixture(scope="module")
def tree(tmp_path_factory) -> Path:
    """Subfolders, an empty file, a few MB of random bytes, a non-ASCII name."""
    root = tmp_path_factory.mktemp("tree") / "tree"
    (root / "sub" / "deeper").mkdir(parents=True)
    (root / "chrome.exe").write_bytes(b"MZ not really a program\n")
    (root / "sub" / "empty.txt").write_bytes(b"")
    (root / "sub" / "deeper" / "random.bin").write_bytes(os.urandom(3 * 1024 * 1024 + 17))
    (root / "sub" / "r\u00e9sum\u00e9 \u65e5\u672c.txt").write_text("text\n", encoding="utf-8")
    return root


@pytest.fixture(scope="module")
def signing(tmp_path_factory) -> dict:
    """A throwaway code-signing chain made for this run: root CA and leaf,
    the leaf's key encrypted with a password, and the same as PKCS#12."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.hazmat.primitives.serialization import pkcs12
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    folder = tmp_path_factory.mktemp("signing")
    password = "pass word with spaces"
    now = datetime.datetime.now(datetime.timezone.utc)

    def name(text):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])

    def certificate(subject, issuer, key, signer, ca):
        builder = (x509.CertificateBuilder().subject_name(name(subject))
                   .issuer_name(name(issuer)).public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=30))
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), True))
        if not ca:
            builder = builder.add_extension(
                x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]), False)
        return builder.sign(signer, hashes.SHA256())

    root_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    leaf_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    root = certificate("Vorn Test Root", "Vorn Test Root", root_key, root_key, True)
    leaf = certificate("Vorn Test Publisher", "Vorn Test Root", leaf_key, root_key, False)
    pem = serialization.Encoding.PEM
    (folder / "root.pem").write_bytes(root.public_bytes(pem))
    (folder / "chain.pem").write_bytes(leaf.public_bytes(pem) + root.public_bytes(pem))
    (folder / "leaf.key").write_bytes(leaf_key.private_bytes(
        pem, serialization.PrivateFormat.PKCS8,
        serialization.BestAvailableEncryption(password.encode())))
    (folder / "leaf.p12").write_bytes(pkcs12.serialize_key_and_certificates(
        b"leaf", leaf_key, leaf, [root],
        serialization.BestAvailableEncryption(password.encode())))
    return {"folder": folder, "password": password}


def signing_options(signing, kind):
    folder = signing["folder"]
    if kind == "pem":
        return ["--cert", folder / "chain.pem", "--key", folder / "leaf.key",
                "--password-env", PASSWORD_ENV]
    return ["--pkcs12", folder / "leaf.p12", "--password-env", PASSWORD_ENV]


def signing_env(signing):
    return dict(os.environ, **{PASSWORD_ENV: signing["password"]})


def verify(path: Path, signing) -> subprocess.CompletedProcess:
    return subprocess.run(["osslsigncode", "verify", "-CAfile",
                           str(signing["folder"] / "root.pem"), "-in", str(path)],
                          capture_output=True, timeout=60, stdin=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def package(tree, tmp_path_factory) -> Path:
    out = tmp_path_factory.mktemp("package") / "package.exe"
    result = make_package("--stub", STUB, "--folder", tree, "--out", out)
    assert result.returncode == 0, stderr_of(result)
    return out


def test_unpacks_the_tree_byte_for_byte_into_a_new_folder(tree, package, tmp_path):
    # Neither the folder nor its parent exists yet; the name has a blank.
    folder = tmp_path / "Temp dir" / "QX_63DA7_PORTABLE.tmp"
    result = start_package(package, folder)
    assert result.returncode == 0, stderr_of(result)
    assert_same_tree(tree, folder)


def test_a_package_in_a_folder_with_a_blank_unpacks(tree, package, tmp_path):
    # The package itself in a folder whose name has a blank, as the user's
    # temporary folder may.
    (tmp_path / "user temp").mkdir()
    moved = tmp_path / "user temp" / "vorn package.exe"
    moved.write_bytes(package.read_bytes())
    result = start_package(moved, tmp_path / "out")
    assert result.returncode == 0, stderr_of(result)
    assert_same_tree(tree, tmp_path / "out")


def place_existing(kind: str, at: Path, elsewhere: Path) -> None:
    """Something that already stands at the package's folder."""
    if kind == "empty folder":
        at.mkdir()
    elif kind == "folder with files":
        at.mkdir()
        (at / "chrome.exe").write_text("planted")
        (at / "kept.txt").write_text("kept")
    elif kind == "file":
        at.write_text("a file")
    elif kind == "link to a folder":
        # Wine 8.0 cannot make a junction (its "mklink /J" fails with "Failed
        # to open"); a link under Wine is a host symbolic link, which is what
        # stands here in the junction's place.
        elsewhere.mkdir()
        at.symlink_to(elsewhere, target_is_directory=True)
    elif kind == "dangling link":
        at.symlink_to(elsewhere, target_is_directory=True)


@pytest.mark.parametrize("kind", ["empty folder", "folder with files", "file",
                                  "link to a folder", "dangling link"])
def test_refuses_a_folder_that_exists_already(package, tmp_path, kind):
    # Another user of a shared temporary folder could have made the folder
    # (or a link to a folder of theirs) beforehand: the package writes only
    # into a folder it has just created.
    folder = tmp_path / "QX_63DA7_PORTABLE.tmp"
    elsewhere = tmp_path / "elsewhere"
    place_existing(kind, folder, elsewhere)
    before = all_files(tmp_path)
    result = start_package(package, folder)
    assert result.returncode == 6, stderr_of(result)
    assert "vorn package: the -d folder exists already" in stderr_of(result)
    # Nothing was written, neither there nor where a link points.
    assert all_files(tmp_path) == before
    if kind == "folder with files":
        assert (folder / "chrome.exe").read_text() == "planted"


@pytest.mark.parametrize("kind", ["pem", "pkcs12"])
def test_signed_package_verifies_and_unpacks(tree, signing, tmp_path, kind):
    out = tmp_path / "signed.exe"
    result = make_package("--stub", STUB, "--folder", tree, "--out", out,
                          *signing_options(signing, kind), env=signing_env(signing))
    assert result.returncode == 0, stderr_of(result)
    checked = verify(out, signing)
    assert checked.returncode == 0, checked.stdout.decode() + checked.stderr.decode()
    folder = tmp_path / "out"
    result = start_package(out, folder)
    assert result.returncode == 0, stderr_of(result)
    assert_same_tree(tree, folder)


def test_signature_covers_the_payload(package, signing, tmp_path):
    out = tmp_path / "signed.exe"
    result = make_package("--sign-only", package, "--out", out,
                          *signing_options(signing, "pem"), env=signing_env(signing))
    assert result.returncode == 0, stderr_of(result)
    assert verify(out, signing).returncode == 0
    data = bytearray(out.read_bytes())
    # A byte inside the cabinet: past the stub, well before the signature.
    data[STUB.stat().st_size + 1000] ^= 0x01
    tampered = tmp_path / "tampered.exe"
    tampered.write_bytes(bytes(data))
    assert verify(tampered, signing).returncode != 0


def trusted(path: Path) -> int:
    return run_wine(str(BUILD_DIR / "package_trust.exe"), windows_path(path)).returncode


def test_package_signed_by_the_pinned_publisher_passes_the_updaters_trust_check(
        package, tmp_path):
    # The test build pins the test authority's publisher (the test_ca
    # fixture made it and trusts its root in this prefix). Under Wine,
    # WinVerifyTrust checks the digest and the signature only; the chain and
    # the publisher are the trust check's own steps.
    testca = BUILD_DIR / "testca"
    signed = tmp_path / "signed.exe"
    result = make_package("--sign-only", package, "--out", signed,
                          "--cert", testca / "codesign.pem", "--key", testca / "codesign.key")
    assert result.returncode == 0, stderr_of(result)
    assert trusted(signed) == 0
    assert trusted(package) == 1  # unsigned
    data = bytearray(signed.read_bytes())
    data[STUB.stat().st_size + 1000] ^= 0x01  # inside the cabinet
    tampered = tmp_path / "tampered.exe"
    tampered.write_bytes(bytes(data))
    assert trusted(tampered) == 1


# A small uncompressed cabinet, written here so that its entry names can be
# anything at all.
def cabinet(entries) -> bytes:
    files = b""
    data = b""
    offset = 0
    for name, content in entries:
        raw = name.encode("utf-8")
        attributes = 0x20 | (0x80 if any(b > 0x7F for b in raw) else 0)
        files += struct.pack("<IIHHHH", len(content), offset, 0, 0x5A21, 0, attributes) + raw + b"\0"
        data += content
        offset += len(content)
    blocks = [data[i:i + 32768] for i in range(0, len(data), 32768)] or [b""]
    header_size, folder_size = 36, 8
    files_offset = header_size + folder_size
    data_offset = files_offset + len(files)
    body = b"".join(struct.pack("<IHH", 0, len(b), len(b)) + b for b in blocks)
    total = data_offset + len(body)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, total, 0, files_offset, 0, 3, 1, 1,
                         len(entries), 0, 0x1234, 0)
    folder = struct.pack("<IHH", data_offset, len(blocks), 0)
    return header + folder + files + body


def package_of(cab: bytes, path: Path) -> Path:
    path.write_bytes(STUB.read_bytes() + cab)
    return path


def test_hand_made_cabinet_unpacks(tmp_path):
    # The writer below is sound: the same cabinet with good names unpacks.
    pkg = package_of(cabinet([("first.txt", b"1"), ("sub\\x.txt", b"x" * 70000)]),
                     tmp_path / "good.exe")
    result = start_package(pkg, tmp_path / "out")
    assert result.returncode == 0, stderr_of(result)
    assert (tmp_path / "out" / "sub" / "x.txt").read_bytes() == b"x" * 70000


@pytest.mark.parametrize("bad_name, reason", [
    ("..\\escaped.txt", "climbs out"),
    ("sub\\..\\..\\escaped.txt", "climbs out"),
    ("../escaped.txt", "climbs out"),
    ("ABSOLUTE", "absolute"),
    ("DRIVE", "drive"),
    ("sub\\a:stream", "drive"),
    ("NUL", "device"),
])
def test_refuses_an_entry_outside_the_folder_and_writes_nothing(tmp_path, bad_name, reason):
    outside = tmp_path / "escaped.txt"
    target_parent = tmp_path / "parent"
    folder = target_parent / "out"
    # Under Wine the package's current drive is Z: (its working folder is a
    # host path), so a drive-less absolute name would land on Z: as well.
    if bad_name == "ABSOLUTE":
        bad_name = windows_path(outside)[2:]
    elif bad_name == "DRIVE":
        bad_name = windows_path(outside)
    entries = [("first.txt", b"first"), (bad_name, b"evil"), ("last.txt", b"last")]
    pkg = package_of(cabinet(entries), tmp_path / "bad.exe")
    result = start_package(pkg, folder)
    assert result.returncode == 4, stderr_of(result)
    assert reason in stderr_of(result)
    assert "refused entry" in stderr_of(result)
    # Every name is checked before anything is written: not even the folder.
    assert not target_parent.exists()
    assert not outside.exists()
    assert not (tmp_path / "escaped.txt").exists()


def test_every_name_is_checked_before_the_first_entry_is_written(tmp_path):
    # The first entry's name is acceptable but cannot be created (a name of
    # 300 characters, longer than any file system takes); a refused name
    # comes after it. Only a package that judged every name before writing
    # stops at the name; one that checked while writing would fail on the
    # first entry instead.
    entries = [("a" * 300 + ".txt", b"first"), ("..\\escaped.txt", b"evil")]
    pkg = package_of(cabinet(entries), tmp_path / "order.exe")
    folder = tmp_path / "out"
    result = start_package(pkg, folder)
    assert result.returncode == 4, stderr_of(result)
    assert "refused entry" in stderr_of(result)
    assert not folder.exists()


def test_refuses_a_truncated_payload(package, tmp_path):
    data = package.read_bytes()
    truncated = tmp_path / "truncated.exe"
    truncated.write_bytes(data[:-1000])
    result = start_package(truncated, tmp_path / "out")
    assert result.returncode == 3
    assert "truncated" in stderr_of(result)
    assert not (tmp_path / "out").exists()


def test_refuses_a_truncated_signed_package(package, signing, tmp_path):
    signed = tmp_path / "signed.exe"
    assert make_package("--sign-only", package, "--out", signed,
                        *signing_options(signing, "pem"),
                        env=signing_env(signing)).returncode == 0
    truncated = tmp_path / "truncated.exe"
    truncated.write_bytes(signed.read_bytes()[:-100])
    result = start_package(truncated, tmp_path / "out")
    assert result.returncode == 3
    assert "signature is cut off" in stderr_of(result)
    assert not (tmp_path / "out").exists()


def test_refuses_a_stub_without_payload(tmp_path):
    result = start_package(STUB, tmp_path / "out")
    assert result.returncode == 3
    assert "no cabinet" in stderr_of(result)
    assert not (tmp_path / "out").exists()


def test_damaged_data_leaves_nothing_behind(tmp_path):
    # The first file is written before the damage in the second is found:
    # what the run created is removed again.
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "a_first.txt").write_bytes(b"first")
    (tree / "b_big.bin").write_bytes(os.urandom(400000))
    pkg = tmp_path / "pkg.exe"
    assert make_package("--stub", STUB, "--folder", tree, "--out", pkg).returncode == 0
    data = bytearray(pkg.read_bytes())
    data[-1000] ^= 0xFF
    pkg.write_bytes(bytes(data))
    folder = tmp_path / "new" / "out"
    result = start_package(pkg, folder)
    assert result.returncode == 3, stderr_of(result)
    assert "damaged" in stderr_of(result)
    assert not (tmp_path / "new").exists()


def test_write_failure_is_reported(package, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("a file where a folder should be")
    result = start_package(package, blocker / "out")
    assert result.returncode == 5
    assert "cannot create the folder" in stderr_of(result)


def test_without_s_it_unpacks_the_same(tree, package, tmp_path):
    # "-s" changes nothing: the package creates no window in either mode.
    folder = tmp_path / "out"
    result = run_wine(str(package), "-d" + windows_path(folder))
    assert result.returncode == 0, stderr_of(result)
    assert_same_tree(tree, folder)


@pytest.mark.parametrize("args", [["-s"], [], ["-s", "-d"], ["-s", "-x", "-dC:\\x"]])
def test_refuses_a_line_without_a_folder(package, args):
    result = run_wine(str(package), *args)
    assert result.returncode == 2
    assert "usage" in stderr_of(result)


# The package script's refusals: a clear message and no output file.
def test_script_refuses_bad_input(tree, package, signing, tmp_path):
    out = tmp_path / "out.exe"
    empty = tmp_path / "empty"
    (empty / "only" / "folders").mkdir(parents=True)
    long_name = tmp_path / "long"
    (long_name / ("a" * 200)).mkdir(parents=True)
    (long_name / ("a" * 200) / ("b" * 60)).write_bytes(b"x")
    not_utf8 = tmp_path / "latin1"
    not_utf8.mkdir()
    (not_utf8 / os.fsdecode(b"caf\xe9.txt")).write_bytes(b"x")
    signed_stub = tmp_path / "signed_stub.exe"
    assert make_package("--sign-only", STUB, "--out", signed_stub,
                        *signing_options(signing, "pem"),
                        env=signing_env(signing)).returncode == 0
    cases = [
        (["--stub", STUB, "--folder", tmp_path / "missing"], {}, "is missing"),
        (["--stub", STUB, "--folder", empty], {}, "holds no files"),
        (["--stub", STUB, "--folder", long_name], {}, "at most 255 bytes"),
        (["--stub", STUB, "--folder", not_utf8], {}, "must be UTF-8"),
        (["--stub", tmp_path / "nostub.exe", "--folder", tree], {}, "stub"),
        (["--stub", package, "--folder", tree], {}, "bytes after its image"),
        (["--stub", signed_stub, "--folder", tree], {}, "is signed"),
        (["--stub", STUB, "--folder", tree, *signing_options(signing, "pem")], {},
         "is not set"),
        (["--stub", STUB, "--folder", tree, *signing_options(signing, "pem")],
         {PASSWORD_ENV: "wrong"}, "osslsigncode failed"),
        (["--sign-only", tmp_path / "missing.exe", *signing_options(signing, "pem")],
         signing_env(signing), "is missing"),
        (["--sign-only", package], {}, "needs signing options"),
    ]
    for args, extra_env, message in cases:
        env = dict(os.environ)
        env.pop(PASSWORD_ENV, None)
        env.update(extra_env)
        result = make_package(*args, "--out", out, env=env)
        assert result.returncode == 1, args
        assert message in stderr_of(result), (args, stderr_of(result))
        assert not out.exists(), args
    assert sorted(p.name for p in tmp_path.iterdir()) == ["empty", "latin1", "long", "signed_stub.exe"]
