"""What the release kit checks before it makes anything, beyond the refusal
table of test_release_kit.py: its file name rule against the package stub's
own, duplicate keys, signatures of other vendors, the expected publishers,
warnings, and an output that a web server's unprivileged workers can read."""

import json
import os
import random
import shutil
import subprocess
import sys

import pytest
from conftest import SOURCE_DIR, TOOLS, full_release, nginx_site, run_kit

sys.path.insert(0, str(TOOLS))
from kit.payload import names_problem, stub_refusal, windows_refusal  # noqa: E402

def signing(identities):
    return ("--cert", str(identities.cert), "--key", str(identities.key))


@pytest.fixture(scope="module")
def stub_rule(tmp_path_factory):
    """The package stub's own name rule (chrome/installer/sfx/entry_name.cc),
    built natively as a small program."""
    program = tmp_path_factory.mktemp("entry-name") / "entry_name_rule"
    subprocess.run(["g++", "-std=c++17", "-O1", "-I", str(SOURCE_DIR),
                    str(SOURCE_DIR / "chrome/installer/sfx/entry_name.cc"),
                    str(SOURCE_DIR / "tests/kit/entry_name_rule.cc"), "-o", str(program)],
                   check=True)

    def verdicts(names):
        data = b"\0".join(name.encode("utf-8", "surrogateescape") for name in names)
        lines = subprocess.run([str(program)], input=data, capture_output=True,
                               check=True).stdout.decode().splitlines()
        assert len(lines) == len(names)
        return [None if line == "ok" else line for line in lines]
    return verdicts


NAMED = ["chrome.exe", "1.1.0.0/chrome.dll", "1.1.0.0\\Locales\\de.pak", "a b/c d.txt",
         "", "/abs", "\\abs", "a//b", "a/", "a\\\\b", "C:x", "a:stream", "..", "a/../b", "...",
         ". .", "a/ ./b", ".hidden", "..a", "a..b", "CON", "con", "Con.txt", "nul.tar.gz",
         "CON .txt", "COM1", "com9.log", "COM0", "LPT5", "LPT10", "CONSOLE", "xCON", "AUX/a",
         "a/PRN", "a\nb", "a\tb", "a\x1fb", "a\x7fb", "a<b", "a>b", 'a"b', "a|b", "a?b",
         "a*b", "caf\u00e9.txt", "\u4e2d\u6587/\u6587\u4ef6", "readme.", "readme ", "dir./x",
         "ｃｏｎ", "C\u00d6N"]
ALPHABET = ["a", "B", ".", " ", "/", "\\", ":", "*", "?", "<", ">", "|", '"', "\n", "\x01",
            "\x7f", "\u00e9", "CON", "nul", "COM1", "lpt9", "-", "~"]


def test_the_kit_refuses_exactly_the_names_the_stub_refuses(stub_rule):
    generator = random.Random(16)
    generated = ["".join(generator.choice(ALPHABET) for _ in range(generator.randint(1, 6)))
                 for _ in range(5000)]
    names = NAMED + generated
    stub = stub_rule(names)
    mismatches = [(name, verdict, stub_refusal(name)) for name, verdict in zip(names, stub)
                  if verdict != stub_refusal(name)]
    assert not mismatches, mismatches[:10]
    # Both kinds of names occur among the generated ones.
    assert sum(v is None for v in stub[len(NAMED):]) > 100
    assert sum(v is not None for v in stub[len(NAMED):]) > 100


@pytest.mark.parametrize("names,problem", [
    (["chrome.exe", "1.1.0.0/chrome.dll"], None),
    (["README.txt", "Readme.txt"], "differ only in case"),
    (["a/x.txt", "A/y.txt"], "differ only in case"),
    (["readme."], "ends in a dot or a blank"),
    (["docs /x"], "ends in a dot or a blank"),
    (["CON.txt"], "device name"),
])
def test_names_windows_cannot_hold(names, problem):
    found = names_problem(names)
    assert (found is None) if problem is None else (problem in found), found
    # What the stub would take but Windows would alter is the kit's own addition.
    if problem and "device" not in problem:
        assert all(stub_refusal(name) is None for name in names)


def test_windows_rule_alone_adds_trailing_dots_and_blanks():
    assert windows_refusal("a./b") and windows_refusal("a/b ") and not windows_refusal("a.b")


def test_duplicate_keys_are_refused(tmp_path, dist, identities):
    release = full_release(dist)
    good = json.dumps(release["package_url"])
    text = json.dumps(release).replace(
        '"package_url": ' + good, '"package_url": "https://evil.example/x", "package_url": ' + good)
    assert text.count('"package_url"') == 2
    description = tmp_path / "release.json"
    description.write_text(text)
    result = run_kit(description, tmp_path / "out", *signing(identities))
    assert result.returncode == 2
    assert "'package_url' is given twice" in result.stderr, result.stderr
    assert not (tmp_path / "out").exists()


def foreign_signed_release(dist, identities, folder):
    signed = folder / "setup-foreign.exe"
    subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-certs",
                    str(identities.foreign_cert), "-key", str(identities.foreign_key),
                    "-in", str(dist / "setup.exe"), "-out", str(signed)], check=True,
                   capture_output=True)
    return {"package_url": "https://127.0.0.1/packages",
            "channels": {"stable": {"browser": {"version": "1.1.0.0",
                                                "installer": {"64bit": str(signed)}}}}}


def signer_of(package, identities):
    verify = subprocess.run(["osslsigncode", "verify", "-CAfile", str(identities.root),
                             "-in", str(package)], capture_output=True, text=True)
    assert verify.returncode == 0, verify.stdout + verify.stderr
    return verify.stdout


def test_a_foreign_signature_is_replaced_only_when_asked(tmp_path, dist, identities):
    release = foreign_signed_release(dist, identities, tmp_path)
    refused = run_kit(release, tmp_path / "refused", *signing(identities))
    assert refused.returncode == 2 and "--re-sign" in refused.stderr, refused.stderr
    made = run_kit(release, tmp_path / "out", *signing(identities), extra=("--re-sign",))
    assert made.returncode == 0, made.stderr
    assert "Foreign Publisher" in made.stderr  # the warning names what is replaced
    output = signer_of(tmp_path / "out/packages/vorn-browser-1.1.0.0-installer-64bit-stable.exe",
                       identities)
    assert "Kit Test Publisher" in output and "Foreign Publisher" not in output


def test_an_installer_signed_by_the_same_identity_is_signed_again(tmp_path, dist, identities):
    own = tmp_path / "setup-own.exe"
    subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-certs", str(identities.cert),
                    "-key", str(identities.key), "-in", str(dist / "setup.exe"), "-out",
                    str(own)], check=True, capture_output=True)
    release = {"package_url": "https://127.0.0.1/packages",
               "channels": {"stable": {"browser": {"version": "1.1.0.0",
                                                   "installer": {"64bit": str(own)}}}}}
    made = run_kit(release, tmp_path / "out", *signing(identities))
    assert made.returncode == 0, made.stderr


OTHER_PIN = "sha256/" + "A" * 43 + "="
# (case, --expect-publisher entries; "PIN" is the signer's own key pin,
# "ROOT" its root's; the words of the refusal, or None for a release made).
# The updater trusts a signer whose common name is one of the names and,
# when pins are listed, whose chain has a pinned key.
EXPECTED_PUBLISHERS = [
    ("its name among others", ("Another Name", "Kit Test Publisher"), None),
    ("its name and its pin", ("Kit Test Publisher", "PIN"), None),
    ("its name and its root's pin beside another", ("Kit Test Publisher", OTHER_PIN, "ROOT"),
     None),
    ("another name", ("Another Name",), "is none of the names"),
    # The two an either-or rule let through, and the updater refuses.
    ("another name with its pin", ("Another Name", "PIN"), "is none of the names"),
    ("its name with another pin", ("Kit Test Publisher", OTHER_PIN), "has a key pinned"),
    ("its pin alone", ("PIN",), "names no publisher"),
    ("a pin that is not canonical", ("Kit Test Publisher", "sha256/" + "A" * 42 + "B="),
     "no key pin"),
    ("an empty name", ("Kit Test Publisher", ""), "is empty"),
]


@pytest.fixture(scope="module")
def signer_pins(tmp_path_factory, dist, identities):
    made = run_kit(plugin_release(dist), tmp_path_factory.mktemp("pins") / "out",
                   *signing(identities))
    assert made.returncode == 0, made.stderr
    pins = dict(line.split(" ", 4)[4].rsplit(": ", 1) for line in made.stdout.splitlines()
                if line.startswith("pin of the "))
    return {"PIN": pins["CN=Kit Test Publisher"], "ROOT": pins["CN=Kit Test Root"]}


def plugin_release(dist):
    return {"package_url": "https://127.0.0.1/packages",
            "channels": {"stable": {"plugin": {"version": "32.0.0.466",
                                               "64bit": str(dist / "flash64")}}}}


@pytest.mark.parametrize("case,entries,words", EXPECTED_PUBLISHERS,
                         ids=[c[0] for c in EXPECTED_PUBLISHERS])
def test_expected_publishers_are_the_updaters_rule(tmp_path, dist, identities, signer_pins,
                                                   case, entries, words):
    extra = [a for e in entries for a in ("--expect-publisher", signer_pins.get(e, e))]
    made = run_kit(plugin_release(dist), tmp_path / "out", *signing(identities), extra=extra)
    if words is None:
        assert made.returncode == 0, (case, made.stderr)
    else:
        assert made.returncode == 2 and words in made.stderr, (case, made.stderr)
        assert not (tmp_path / "out").exists(), case


def test_warnings_for_a_testing_build_no_one_gets_and_a_certificate_not_yet_valid(
        tmp_path, dist, identities):
    release = full_release(dist)
    release["channels"]["testing"]["browser"]["version"] = "1.0.5.0"
    made = run_kit(release, tmp_path / "out", "--cert", str(identities.future_cert),
                   "--key", str(identities.key))
    assert made.returncode == 0, made.stderr
    assert ("channels.testing.browser.portable.64bit: the testing build 1.0.5.0 is older "
            "than the stable build 1.1.0.0 of portable-64bit") in made.stderr, made.stderr
    assert "is not valid before" in made.stderr, made.stderr
    quiet = run_kit(full_release(dist), tmp_path / "quiet", *signing(identities))
    assert quiet.returncode == 0 and "warning" not in quiet.stderr, quiet.stderr


def test_the_output_is_served_in_place_by_unprivileged_workers(dist, identities, tls, tmp_path):
    """The kit's output as it is, served from its own site/ (the default
    site root) by nginx workers of an unprivileged user when run as root."""
    import http.client
    import ssl
    from conftest import free_port
    place = nginx_site.readable_folder("vorn-kit-out.")
    try:
        port = free_port()
        out = place / "release"
        # A vendor's umask that keeps new files private does not change it.
        umask = os.umask(0o077)
        try:
            made = run_kit(full_release(dist), out, *signing(identities), extra=(
                "--listen", f"127.0.0.1:{port}", "--tls-cert", str(tls / "server.pem"),
                "--tls-key", str(tls / "server.key")))
        finally:
            os.umask(umask)
        assert made.returncode == 0, made.stderr
        nginx_site.start(out / "nginx" / "vorn-update.conf", tmp_path / "run")
        try:
            connection = http.client.HTTPSConnection(
                "127.0.0.1", port, context=ssl.create_default_context(cafile=str(tls / "ca.pem")),
                timeout=10)
            connection.request("GET", "/packages/pepper-flash-32.0.0.466-64bit-stable.exe")
            response = connection.getresponse()
            body = response.read()
            assert response.status == 200, body[:200]
            assert body == (out / "packages/pepper-flash-32.0.0.466-64bit-stable.exe").read_bytes()
        finally:
            nginx_site.stop(tmp_path / "run")
    finally:
        shutil.rmtree(place, ignore_errors=True)
