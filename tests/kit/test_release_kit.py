"""The release kit from a vendor's side: what it makes from a good release
description, and what it refuses (with nothing written)."""

import base64
import copy
import hashlib
import json
import subprocess

import shutil

import pytest
from conftest import BUILD_DIR, SOME_PROGRAM, STUB, full_release, run_kit


def signed_stub(folder, identities):
    path = folder / "signed-stub.exe"
    subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-certs", str(identities.cert),
                    "-key", str(identities.key), "-in", str(STUB), "-out", str(path)],
                   check=True, capture_output=True)
    return path


def cabinet_names(package, scratch):
    """The sorted entry names of the cabinet inside a package, or None."""
    data = package.read_bytes()
    start = data.find(b"MSCF\0\0\0\0")
    if start < 0:
        return None
    cabinet = scratch / (package.name + ".cab")
    cabinet.write_bytes(data[start:])
    listing = subprocess.run(["gcab", "-t", str(cabinet)], capture_output=True, text=True,
                             check=True)
    cabinet.unlink()
    return sorted(listing.stdout.split())


def signing(identities, form="pem"):
    if form == "pkcs12":
        return ("--pkcs12", str(identities.pkcs12), "--password-env", "KIT_PASSWORD")
    return ("--cert", str(identities.cert), "--key", str(identities.key))


def test_good_release_makes_signed_packages_with_manifest_and_site(tmp_path, dist, identities):
    out = tmp_path / "release"
    result = run_kit(full_release(dist), out, *signing(identities, "pkcs12"),
                     env={"KIT_PASSWORD": identities.password})
    assert result.returncode == 0, result.stderr
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["signer"] == "Kit Test Publisher"
    names = sorted(p["file"] for p in manifest["packages"])
    assert names == sorted([
        "vorn-browser-1.1.0.0-installer-32bit-stable.exe",
        "vorn-browser-1.1.0.0-installer-64bit-stable.exe",
        "vorn-browser-1.1.0.0-portable-32bit-stable.exe",
        "vorn-browser-1.1.0.0-portable-64bit-stable.exe",
        "pepper-flash-32.0.0.466-32bit-stable.exe",
        "pepper-flash-32.0.0.466-64bit-stable.exe",
        "vorn-browser-1.2.0.0-portable-64bit-testing.exe",
        "pepper-flash-32.0.0.470-32bit-testing.exe",
        "pepper-flash-32.0.0.470-64bit-testing.exe",
    ])
    sums = (out / "SHA256SUMS").read_text().splitlines()
    for package in manifest["packages"]:
        data = (out / "packages" / package["file"]).read_bytes()
        assert package["size"] == len(data)
        assert package["sha256"] == hashlib.sha256(data).hexdigest()
        assert f"{package['sha256']}  packages/{package['file']}" in sums
        assert package["url"] == "https://127.0.0.1/packages/" + package["file"]
        assert (out / "site" / "packages" / package["file"]).read_bytes() == data
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", str(identities.root),
                                 "-in", str(out / "packages" / package["file"])],
                                capture_output=True, text=True)
        assert verify.returncode == 0, (package["file"], verify.stdout, verify.stderr)
        assert "Kit Test Publisher" in verify.stdout
    # The portable and plug-in packages carry their folder as a cabinet
    # after the stub's image; the installer is the vendor's program, signed.
    assert cabinet_names(out / "packages" / "vorn-browser-1.1.0.0-portable-64bit-stable.exe",
                         tmp_path) == ["1.1.0.0\\Locales\\de.pak", "1.1.0.0\\chrome.dll",
                                       "chrome.exe"]
    assert cabinet_names(out / "packages" / "pepper-flash-32.0.0.470-32bit-testing.exe",
                         tmp_path) == ["manifest.json", "pepflashplayer.dll"]
    assert cabinet_names(out / "packages" / "vorn-browser-1.1.0.0-installer-64bit-stable.exe",
                         tmp_path) is None
    assert sorted(p.name for p in tmp_path.iterdir()) == ["release", "release.release.json"]


def test_key_and_certificate_with_an_encrypted_key(tmp_path, dist, identities):
    release = {"package_url": "https://dl.example/vorn/",
               "channels": {"stable": {"plugin": {"version": "32.0.0.466",
                                                  "64bit": str(dist / "flash64")}}}}
    out = tmp_path / "release"
    result = run_kit(release, out, "--cert", str(identities.cert), "--key",
                     str(identities.encrypted_key), "--password-env", "KIT_PASSWORD",
                     env={"KIT_PASSWORD": identities.password})
    assert result.returncode == 0, result.stderr
    assert (out / "site" / "vorn" / "pepper-flash-32.0.0.466-64bit-stable.exe").is_file()
    # The password never reaches the output.
    for path in out.rglob("*"):
        if path.is_file():
            assert identities.password.encode() not in path.read_bytes(), path


def _set(path, value):
    def change(release, dist, identities):
        node = release
        for key in path[:-1]:
            node = node[key]
        if value is KeyError:
            del node[path[-1]]
        else:
            node[path[-1]] = value(dist) if callable(value) else value
    return change


def _no_top_chrome(dist):
    folder = dist.parent / "portable-nested"
    if not folder.exists():
        (folder / "Vorn").mkdir(parents=True)
        (folder / "Vorn" / "chrome.exe").write_bytes((dist / "setup.exe").read_bytes())
    return str(folder)


def _no_plugin_dll(dist):
    folder = dist.parent / "flash-without-dll"
    folder.mkdir(exist_ok=True)
    (folder / "pepflashplayer.so").write_bytes(b"wrong platform")
    return str(folder)


def _html_installer(dist):
    path = dist.parent / "setup.html.exe"
    path.write_text("<html>404</html>")
    return str(path)


def _file(name, data):
    def make(dist):
        path = dist.parent / name
        path.write_bytes(data(dist) if callable(data) else data)
        return str(path)
    return make


def _portable_with(name, chrome=None, base="portable64"):
    """A copy of a build folder of `dist` holding a file of the given name."""
    def make(dist):
        folder = dist.parent / f"{base}-{abs(hash((name, chrome)))}"
        if not folder.exists():
            shutil.copytree(dist / base, folder)
            if chrome is not None:
                (folder / "chrome.exe").write_bytes(chrome)
            if name:
                target = folder.joinpath(*name.split("/"))
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(b"payload")
        return str(folder)
    return make


def _with_dll_flag(dist):
    """A program whose headers say DLL (as a DLL built for it would)."""
    data = bytearray((dist / "setup.exe").read_bytes())
    pe = int.from_bytes(data[0x3C:0x40], "little")
    flags = int.from_bytes(data[pe + 22:pe + 24], "little") | 0x2000
    data[pe + 22:pe + 24] = flags.to_bytes(2, "little")
    return bytes(data)


def _signed_by_other(dist, identities):
    path = dist.parent / "setup-signed-by-foreign.exe"
    if not path.exists():
        subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-certs",
                        str(identities.foreign_cert), "-key", str(identities.foreign_key),
                        "-in", str(dist / "setup.exe"), "-out", str(path)], check=True,
                       capture_output=True)
    return str(path)


def _set_signed_installer(release, dist, identities):
    release["channels"]["stable"]["browser"]["installer"]["64bit"] = \
        _signed_by_other(dist, identities)


STABLE_BROWSER = ("channels", "stable", "browser")
SIGN_PEM = ("--cert", "{cert}", "--key", "{key}")
# File names the package stub or Windows cannot unpack as they are.
BAD_NAMES = [("a newline", "read\nme.txt"), ("a less-than sign", "a<b.txt"),
             ("a greater-than sign", "a>b.txt"), ("a bar", "a|b.txt"), ("a star", "a*.txt"),
             ("a question mark", "a?.txt"), ("a double quote", 'a".txt'),
             ("a trailing dot", "readme."), ("a trailing blank", "readme "),
             ("a folder with a trailing dot", "docs./a.txt"), ("a device name", "CON"),
             ("a device name with an extension", "1.1.0.0/nul.txt"),
             ("a control character", "a\x01b"), ("a delete character", "a\x7fb"),
             ("two names differing in case", "1.1.0.0/Chrome.dll"),
             ("two folders differing in case", "1.1.0.0/locales/fr.pak")]
STABLE_PLUGIN = ("channels", "stable", "plugin")

# (case, change to the good release, extra arguments, words of the refusal)
REFUSALS = [
    ("version with a trailing blank", _set(STABLE_BROWSER + ("version",), "1.1.0.0 "), None,
     "is not a dotted version"),
    ("version with a leading zero", _set(STABLE_PLUGIN + ("version",), "032.0"), None,
     "is not a dotted version"),
    ("version with a doubled dot", _set(STABLE_BROWSER + ("version",), "1..1"), None,
     "is not a dotted version"),
    ("version as a number", _set(STABLE_BROWSER + ("version",), 11), None,
     "is not a dotted version"),
    ("version that is all zeros", _set(STABLE_BROWSER + ("version",), "0.0"), None,
     "never newer"),
    ("missing installer", _set(STABLE_BROWSER + ("installer", "64bit"),
                               lambda d: str(d / "no-such-setup.exe")), None, "no such file"),
    ("installer that is no program", _set(STABLE_BROWSER + ("installer", "32bit"),
                                          _html_installer), None, "not a Windows program"),
    ("missing portable folder", _set(STABLE_BROWSER + ("portable", "32bit"),
                                     lambda d: str(d / "no-such-folder")), None,
     "no such folder"),
    ("portable folder without chrome.exe at its top",
     _set(STABLE_BROWSER + ("portable", "64bit"), _no_top_chrome), None,
     "has no chrome.exe at its top"),
    ("plug-in folder without pepflashplayer.dll",
     _set(STABLE_PLUGIN + ("32bit",), _no_plugin_dll), None,
     "has no pepflashplayer.dll at its top"),
    ("package URL over plain http", _set(("package_url",), "http://127.0.0.1/packages"),
     None, "is not an https URL"),
    ("package URL that would break the configuration",
     _set(("package_url",), 'https://127.0.0.1/p";return 302 x;#'), None,
     "not a plain https URL"),
    ("package URL with a query", _set(("package_url",), "https://127.0.0.1/p?x=1"), None,
     "not a plain https URL"),
    ("unknown variant name", _set(STABLE_BROWSER + ("portable", "arm64"), "x"), None,
     "unknown key 'arm64'"),
    ("unknown channel", _set(("channels", "beta"), {}), None, "unknown key 'beta'"),
    ("browser without builds", _set(STABLE_BROWSER, {"version": "1.1.0.0"}), None,
     "names neither an installer nor a portable build"),
    ("wrong PKCS#12 password", None, ("--pkcs12", "{p12}", "--password-env", "KIT_WRONG"),
     "cannot be opened"),
    ("password variable not set", None, ("--pkcs12", "{p12}", "--password-env", "KIT_UNSET"),
     "is not set"),
    ("key of another identity", None, ("--cert", "{cert}", "--key", "{other_key}"),
     "does not belong to the certificate"),
    ("certificate not for code signing", None,
     ("--cert", "{server_cert}", "--key", "{server_key}"), "not for code signing"),
    ("encrypted key without password", None, ("--cert", "{cert}", "--key", "{encrypted_key}"),
     "cannot be read"),
    ("no signing identity", None, (), "a signing identity is needed"),
    ("installer that is MZ alone", _set(STABLE_BROWSER + ("installer", "32bit"),
                                        _file("mz.exe", b"MZ")), None,
     "is not a Windows program: its headers are cut off"),
    ("installer that is MZ and zeros", _set(STABLE_BROWSER + ("installer", "32bit"),
                                            _file("zeros.exe", b"MZ" + bytes(4094))), None,
     "is not a Windows program: it has no PE header"),
    ("installer that is a DLL", _set(STABLE_BROWSER + ("installer", "64bit"),
                                     lambda d: str(BUILD_DIR / "support_fixture_dll.dll")),
     None, "a DLL, not a Windows program"),
    ("installer whose headers say DLL", _set(STABLE_BROWSER + ("installer", "64bit"),
                                             _file("dll-flag.exe", _with_dll_flag)), None,
     "a DLL, not a Windows program"),
    ("installer whose sections end after the file",
     _set(STABLE_BROWSER + ("installer", "64bit"),
          _file("cut.exe", lambda d: (d / "setup.exe").read_bytes()[:4096])), None,
     "after the file's end"),
    ("installer signed by another vendor", _set_signed_installer, None,
     "installer.64bit: " + "{dist}/setup-signed-by-foreign.exe is already signed by "
     "CN=Foreign Publisher"),
    ("chrome.exe that is text", _set(STABLE_BROWSER + ("portable", "64bit"),
                                     _portable_with(None, b"#!/bin/sh\necho hi\n")), None,
     "chrome.exe is not a Windows program: it has no MZ header"),
    ("package URL climbing out", _set(("package_url",),
                                      "https://dl.example.test/../../../escape-test"), None,
     "segment"),
    ("package URL with a dot segment", _set(("package_url",), "https://127.0.0.1/p/./q"),
     None, "segment"),
    ("package URL of a bare host", _set(("package_url",), "https://dl.example.test"), None,
     "names no path below the host"),
    ("package URL of a host and slash", _set(("package_url",), "https://dl.example.test/"),
     None, "names no path below the host"),
    ("PKCS#12 and a PEM identity", None,
     ("--pkcs12", "{p12}", "--password-env", "KIT_PASSWORD", "--cert", "{cert}", "--key",
      "{key}"), "name two signing identities"),
    ("certificate without its key", None, ("--cert", "{cert}"), "go together"),
    ("signer the updater does not pin", None,
     SIGN_PEM + ("--expect-publisher", "Vorn Software Release Signing"), "is none of"),
    ("foreign package stub", None, SIGN_PEM + ("--stub", str(SOME_PROGRAM)),
     "not the project's package stub"),
    ("signed package stub", None, SIGN_PEM + ("--stub", "{signed_stub}"), "--stub"),
    ("listen port out of range", None, SIGN_PEM + ("--listen", "99999"),
     "the port must be from 1 to 65535"),
    ("listen port zero", None, SIGN_PEM + ("--listen", "127.0.0.1:0"),
     "the port must be from 1 to 65535"),
    ("listen port just past the last", None, SIGN_PEM + ("--listen", "127.0.0.1:65536"),
     "the port must be from 1 to 65535"),
    ("TLS key of another certificate", None,
     SIGN_PEM + ("--tls-cert", "{tls}/server.pem", "--tls-key", "{other_key}"),
     "does not belong to the certificate"),
    ("TLS certificate not for the server name", None,
     SIGN_PEM + ("--tls-cert", "{tls}/server.pem", "--tls-key", "{tls}/server.key",
                 "--server-name", "update.example.com"), "is not valid for it"),
    ("configuration nginx -t refuses", None,
     SIGN_PEM + ("--listen", "no-such-host.invalid:8443"), "nginx -t refuses"),
    ("version with a final newline", _set(STABLE_PLUGIN + ("version",), "32.0.0.466\n"), None,
     "is not a dotted version"),
]
# Text that would reach the nginx configuration: a newline ends a line (and,
# before a "$" that is not the end of the text, still passes a pattern), ";"
# ends a directive, braces open and close blocks, "$" names a variable,
# quotes end a string.
HOSTILE = [("a final newline", "\n"), ("a newline and a server block", "\nserver { listen 9; }"),
           ("a semicolon", ";"), ("an opening brace", "{"), ("a closing brace", "}"),
           ("a variable", "$uri"), ("a double quote", '"'), ("a single quote", "'")]
SIGN = ("--cert", "{cert}", "--key", "{key}")
REFUSALS += [(f"portable file name with {what}",
              _set(STABLE_BROWSER + ("portable", "64bit"), _portable_with(name)), None,
              "cannot be unpacked on Windows") for what, name in BAD_NAMES]
REFUSALS += [(f"plug-in file name with {what}",
              _set(STABLE_PLUGIN + ("64bit",), _portable_with(name, base="flash64")), None,
              "plugin.64bit: the folder") for what, name in BAD_NAMES[:3]]
REFUSALS += [(f"package URL with {what}", _set(("package_url",), "https://127.0.0.1/p" + text),
              None, "not a plain https URL") for what, text in HOSTILE]
REFUSALS += [(f"server name with {what}", None, SIGN + ("--server-name", "update.example" + text),
              "not a host name") for what, text in HOSTILE]
REFUSALS += [(f"listen address with {what}", None, SIGN + ("--listen", "127.0.0.1:443" + text),
              "expected PORT or ADDRESS:PORT") for what, text in HOSTILE]
REFUSALS += [(f"site root with {what}", None, SIGN + ("--site-root", "/srv/vorn" + text),
              "expected an absolute path") for what, text in HOSTILE]
REFUSALS += [("TLS certificate whose path ends in a newline", None,
              SIGN + ("--tls-cert", "{cert_newline}", "--tls-key", "{key}"),
              "use a path of letters")]


@pytest.mark.parametrize("case,change,arguments,words", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_write_nothing(tmp_path, dist, identities, tls, case, change, arguments,
                                words):
    release = copy.deepcopy(full_release(dist))
    if change:
        change(release, dist, identities)
    if arguments is None:
        arguments = signing(identities)
    files = {"{p12}": identities.pkcs12, "{cert}": identities.cert, "{key}": identities.key,
             "{other_key}": identities.other_key, "{server_cert}": identities.server_cert,
             "{server_key}": identities.server_key, "{encrypted_key}": identities.encrypted_key,
             "{cert_newline}": identities.cert_newline, "{signed_stub}": signed_stub(tmp_path, identities)}
    arguments = [str(files.get(a, a)).replace("{tls}", str(tls)) for a in arguments]
    work = tmp_path / "work"
    work.mkdir()
    out = work / "release"
    result = run_kit(release, out, *arguments,
                     env={"KIT_WRONG": "not-the-password", "KIT_PASSWORD": identities.password})
    assert result.returncode == 2, (case, result.stdout, result.stderr)
    words = words.replace("{dist}", str(dist.parent))
    assert "release_kit: refused:" in result.stderr and words in result.stderr, result.stderr
    assert sorted(p.name for p in work.iterdir()) == ["release.release.json"], case


def test_refuses_an_output_folder_in_use(tmp_path, dist, identities):
    out = tmp_path / "release"
    out.mkdir()
    (out / "earlier.txt").write_text("kept")
    result = run_kit(full_release(dist), out, *signing(identities))
    assert result.returncode == 2 and "is not an empty folder" in result.stderr
    assert [p.name for p in out.iterdir()] == ["earlier.txt"]


def test_the_description_file_name_stays_out_of_the_configuration(tmp_path, dist, identities):
    # A name holding a newline once reached a comment of the configuration,
    # and the text after the newline became directives of its own.
    description = tmp_path / "release\nserver { listen 127.0.0.1:9; }\n#.json"
    description.write_text(json.dumps(full_release(dist)))
    out = tmp_path / "out"
    result = run_kit(description, out, *signing(identities))
    assert result.returncode == 0, result.stderr
    conf = (out / "nginx" / "vorn-update.conf").read_text()
    assert "listen 127.0.0.1:9;" not in conf and "#.json" not in conf, conf


def test_listen_takes_the_first_and_the_last_port(tmp_path, dist, identities):
    release = {"package_url": "https://127.0.0.1/packages",
               "channels": {"stable": {"plugin": {"version": "32.0.0.466",
                                                  "64bit": str(dist / "flash64")}}}}
    listens = ("65535", "127.0.0.1:1", "[::1]:65535")
    result = run_kit(release, tmp_path / "out", *signing(identities),
                     extra=[a for spec in listens for a in ("--listen", spec)])
    assert result.returncode == 0, result.stderr
    conf = (tmp_path / "out" / "nginx" / "vorn-update.conf").read_text()
    for spec in listens:
        assert f"    listen {spec};\n" in conf, conf


def openssl_pin(pem: bytes) -> str:
    """sha256/<base64 SHA-256 of the SubjectPublicKeyInfo>, computed by openssl."""
    key = subprocess.run(["openssl", "x509", "-noout", "-pubkey"], input=pem,
                         capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=key,
                         capture_output=True, check=True).stdout
    return "sha256/" + base64.b64encode(hashlib.sha256(der).digest()).decode()


@pytest.mark.parametrize("form", ["pem", "pkcs12"])
def test_prints_the_key_pins_of_the_signing_chain(tmp_path, dist, identities, form):
    release = {"package_url": "https://dl.example/vorn",
               "channels": {"stable": {"plugin": {"version": "32.0.0.466",
                                                  "64bit": str(dist / "flash64")}}}}
    result = run_kit(release, tmp_path / "release", *signing(identities, form),
                     env={"KIT_PASSWORD": identities.password})
    assert result.returncode == 0, result.stderr
    pins = [line for line in result.stdout.splitlines() if line.startswith("pin of the ")]
    signer, root = identities.cert.read_bytes().split(b"-----END CERTIFICATE-----\n")[:2]
    assert pins == [
        "pin of the signer CN=Kit Test Publisher: "
        + openssl_pin(signer + b"-----END CERTIFICATE-----\n"),
        "pin of the root CN=Kit Test Root: " + openssl_pin(identities.root.read_bytes()),
    ], result.stdout


def test_a_refusal_of_a_value_with_control_characters_is_one_line(tmp_path, dist, identities):
    import os
    import sys
    from conftest import TOOLS
    description = tmp_path / "release.json"
    description.write_text(json.dumps(full_release(dist)))
    base = ["--release", str(description), "--out", str(tmp_path / "out"), "--stub", str(STUB),
            "--cert", str(identities.cert), "--key", str(identities.key)]
    # (case, arguments, the escape the message shows)
    cases = [
        ("TLS certificate path ending in a newline",
         base + ["--tls-cert", str(identities.cert_newline), "--tls-key", str(identities.key)],
         "signer.pem\\n"),
        ("output below a missing folder with a newline",
         base[:2] + ["--out", str(tmp_path / "no\nsuch" / "out")] + base[4:], "no\\nsuch"),
        ("description name with a terminal escape",
         ["--release", str(tmp_path / "gone\x1b[2J.json")] + base[2:], "gone\\x1b[2J"),
        ("log name with a carriage return",
         ["report", "--log", str(tmp_path / "access\r.log")], "access\\r.log"),
    ]
    for case, arguments, shown in cases:
        result = subprocess.run([sys.executable, str(TOOLS / "release_kit.py"), *arguments],
                                capture_output=True, text=True, timeout=120,
                                stdin=subprocess.DEVNULL, env=dict(os.environ))
        assert result.returncode == 2, (case, result.stderr)
        assert result.stderr.startswith("release_kit: refused: ") and \
            result.stderr.count("\n") == 1 and result.stderr.endswith("\n"), (case, result.stderr)
        assert shown in result.stderr and "\r" not in result.stderr and \
            "\x1b" not in result.stderr, (case, result.stderr)
