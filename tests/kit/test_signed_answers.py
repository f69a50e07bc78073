"""The release kit's signed answers: one statement per query variant, signed
with the vendor's answer key and written into the nginx configuration; the
re-signing of them with a new expiry, the packages untouched, picked up by a
running nginx; and the keys and configurations it refuses, writing nothing."""

import dataclasses
import hashlib
import json
import os
import http.client
import re
import ssl
import subprocess
import sys
import time

import pytest
from conftest import TOOLS, free_port, full_release, nginx_site, run_kit

sys.path.insert(0, str(TOOLS))
import answer_statement as A  # noqa: E402

PASSWORD = "answer-key-password"
DAY = 86400


class AnswerKeys:
    """Answer keys as a vendor keeps them: plain and password-protected PEM
    files of one key, another P-256 key, and files that are no such key."""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.private = A.generate_private_key()
        self.plain = folder / "answer.key"
        self.plain.write_bytes(A.private_key_pem(self.private))
        self.encrypted = folder / "answer-encrypted.key"
        self.encrypted.write_bytes(A.private_key_pem(self.private, PASSWORD.encode()))
        self.other = folder / "other.key"
        self.other.write_bytes(A.private_key_pem(A.generate_private_key()))
        self.public = self.private.public_key()
        self.garbage = folder / "garbage.key"
        self.garbage.write_text("-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n"
                                "-----END PRIVATE KEY-----\n")
        self.missing = folder / "no-such.key"


@pytest.fixture(scope="session")
def answer_keys(tmp_path_factory):
    return AnswerKeys(tmp_path_factory.mktemp("answer-keys"))


def signing(identities):
    return ("--cert", str(identities.cert), "--key", str(identities.key))


def signed_rows(conf_text: str) -> dict:
    """{(product, map key): header value} of the configuration's answer maps."""
    rows = {}
    for product in ("browser", "flash"):
        block = re.search(r'^map "[^"]*" \$vorn_%s_answer \{\n(.*?)^\}' % product,
                          conf_text, re.M | re.S)
        assert block, f"no {product} answer map"
        for key, value in re.findall(r'^    "([01]+)" "([^"]*)";$', block[1], re.M):
            rows[(product, key)] = value
    return rows


def statements(out, public_key) -> dict:
    conf = (out / "nginx" / "vorn-update.conf").read_text()
    return {where: A.verify(value, [public_key]) for where, value in signed_rows(conf).items()}


def package(out, file_name) -> tuple:
    data = (out / "packages" / file_name).read_bytes()
    return len(data), hashlib.sha256(data).hexdigest()


URL = "https://127.0.0.1/packages/"
# full_release(): (product, map key "testing portable 64-bit" / "testing
# 64-bit") -> (variant, channel, version, package file).
FULL = {
    ("browser", "000"): ("installer-32bit", "stable", "1.1.0.0",
                         "vorn-browser-1.1.0.0-installer-32bit-stable.exe"),
    ("browser", "001"): ("installer-64bit", "stable", "1.1.0.0",
                         "vorn-browser-1.1.0.0-installer-64bit-stable.exe"),
    ("browser", "010"): ("portable-32bit", "stable", "1.1.0.0",
                         "vorn-browser-1.1.0.0-portable-32bit-stable.exe"),
    ("browser", "011"): ("portable-64bit", "stable", "1.1.0.0",
                         "vorn-browser-1.1.0.0-portable-64bit-stable.exe"),
    # A testing client is offered the stable build where testing has none.
    ("browser", "100"): ("installer-32bit", "stable", "1.1.0.0",
                         "vorn-browser-1.1.0.0-installer-32bit-stable.exe"),
    ("browser", "101"): ("installer-64bit", "stable", "1.1.0.0",
                         "vorn-browser-1.1.0.0-installer-64bit-stable.exe"),
    ("browser", "110"): ("portable-32bit", "stable", "1.1.0.0",
                         "vorn-browser-1.1.0.0-portable-32bit-stable.exe"),
    ("browser", "111"): ("portable-64bit", "testing", "1.2.0.0",
                         "vorn-browser-1.2.0.0-portable-64bit-testing.exe"),
    ("flash", "00"): ("32bit", "stable", "32.0.0.466", "pepper-flash-32.0.0.466-32bit-stable.exe"),
    ("flash", "01"): ("64bit", "stable", "32.0.0.466", "pepper-flash-32.0.0.466-64bit-stable.exe"),
    ("flash", "10"): ("32bit", "testing", "32.0.0.470",
                      "pepper-flash-32.0.0.470-32bit-testing.exe"),
    ("flash", "11"): ("64bit", "testing", "32.0.0.470",
                      "pepper-flash-32.0.0.470-64bit-testing.exe"),
}


def openssl_key_id(private_pem) -> str:
    """The key id computed by openssl: SHA-256 over the DER public key, 8 bytes, hex."""
    der = subprocess.run(["openssl", "pkey", "-in", str(private_pem), "-pubout", "-outform",
                          "DER"], capture_output=True, check=True).stdout
    return hashlib.sha256(der).hexdigest()[:16]


@pytest.mark.parametrize("validity,seconds", [(None, 7 * DAY), ("36h", 36 * 3600),
                                              ("900", 900)])
def test_every_variant_gets_its_signed_statement(tmp_path, dist, identities, answer_keys,
                                                 validity, seconds):
    out = tmp_path / "release"
    extra = ["--answer-key", str(answer_keys.encrypted), "--answer-password-env", "ANSWER_PW"]
    if validity:
        extra += ["--answer-validity", validity]
    before = int(time.time())
    result = run_kit(full_release(dist), out, *signing(identities), extra=extra,
                     env={"ANSWER_PW": PASSWORD})
    after = int(time.time())
    assert result.returncode == 0, result.stderr
    # The public key written into the output is the one that verifies, and
    # the kit prints it as the build setting with its key id.
    public_pem = out / "answer-key.pub.pem"
    public = A.load_public_key(public_pem)
    key_id = openssl_key_id(answer_keys.plain)
    assert f"answer key id {key_id}: updater builds check the answers with " \
        f"-DVORN_ANSWER_KEYS={public_pem.resolve()}" in result.stdout, result.stdout
    found = statements(out, public)
    assert sorted(found) == sorted(FULL)
    for (product, key), (variant, channel, version, file_name) in FULL.items():
        statement = found[(product, key)]
        size, sha256 = package(out, file_name)
        assert (statement.product, statement.variant, statement.channel, statement.version,
                statement.location, statement.size, statement.sha256) == \
            (product, variant, channel, version, URL + file_name, size, sha256), (product, key)
        assert before + seconds <= statement.expires <= after + seconds
    assert PASSWORD.encode() not in (out / "nginx" / "vorn-update.conf").read_bytes()


def test_a_variant_without_a_build_gets_the_signed_empty_statement(tmp_path, dist, identities,
                                                                   answer_keys):
    release = {"package_url": "https://127.0.0.1/packages",
               "channels": {"stable": {"plugin": {"version": "32.0.0.466",
                                                  "64bit": str(dist / "flash64")}}}}
    out = tmp_path / "release"
    result = run_kit(release, out, *signing(identities),
                     extra=("--answer-key", str(answer_keys.plain)))
    assert result.returncode == 0, result.stderr
    found = statements(out, answer_keys.public)
    built = {("flash", "01"), ("flash", "11")}  # the testing client gets the stable build
    for (product, key), statement in found.items():
        if (product, key) in built:
            assert statement.version == "32.0.0.466" and statement.channel == "stable"
            continue
        channel = "testing" if key[0] == "1" else "stable"
        assert (statement.version, statement.location, statement.size, statement.sha256,
                statement.channel) == ("", "", None, "", channel), (product, key)
        assert statement.to_bytes().splitlines()[4:8] == \
            [b"version=", b"location=", b"size=", b"sha256="]
    assert len(found) == 12


def test_without_an_answer_key_the_answers_are_unsigned(tmp_path, dist, identities):
    out = tmp_path / "release"
    result = run_kit(full_release(dist), out, *signing(identities))
    assert result.returncode == 0, result.stderr
    conf = (out / "nginx" / "vorn-update.conf").read_text()
    for text in ("Vorn-Answer", "Vorn-Flash-Answer", "$vorn_browser_answer",
                 "$vorn_flash_answer"):
        assert text not in conf, conf
    assert not (out / "answer-key.pub.pem").exists()
    assert "VORN_ANSWER_KEYS" not in result.stdout


def resign(out, key, *extra, conf=None, env=None):
    """release_kit.py resign with the records of the release at `out`, on
    its own configuration or on the one `conf` names."""
    where = ("--out", str(out)) + (("--conf", str(conf)) if conf else ())
    command = [sys.executable, str(TOOLS / "release_kit.py"), "resign", *where,
               "--answer-key", str(key), *extra]
    return subprocess.run(command, capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, **(env or {})),
                          stdin=subprocess.DEVNULL)


def files_of(folder) -> dict:
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file()}


def without_answer_rows(text: str) -> str:
    return re.sub(r'^    "[01]+" "[0-9a-f]{16}\.[^"]*";$', "", text, flags=re.M)


@pytest.fixture
def signed_release(tmp_path, dist, identities, answer_keys):
    out = tmp_path / "release"
    result = run_kit(full_release(dist), out, *signing(identities),
                     extra=("--answer-key", str(answer_keys.plain), "--answer-validity", "1h"))
    assert result.returncode == 0, result.stderr
    return out


def test_resign_changes_only_the_expiry_and_the_signature(signed_release, answer_keys):
    out = signed_release
    conf = out / "nginx" / "vorn-update.conf"
    before_files, before_conf = files_of(out), conf.read_text()
    before = statements(out, answer_keys.public)
    started = int(time.time())
    result = resign(out, answer_keys.encrypted, "--answer-password-env", "ANSWER_PW",
                    "--answer-validity", "3d", env={"ANSWER_PW": PASSWORD})
    assert result.returncode == 0, result.stderr
    assert "re-signed 12 answers" in result.stdout, result.stdout
    after = statements(out, answer_keys.public)
    old_rows, new_rows = signed_rows(before_conf), signed_rows(conf.read_text())
    assert sorted(after) == sorted(before)
    for where, statement in after.items():
        assert statement.expires >= started + 3 * DAY
        assert statement.expires > before[where].expires
        assert statement == A.Statement(**{**before[where].__dict__,
                                           "expires": statement.expires}), where
        assert new_rows[where] != old_rows[where]
        assert new_rows[where].split(".")[0] == old_rows[where].split(".")[0]  # key id
    # Packages, site, manifest and sums byte for byte as they were; the
    # configuration differs in its answer rows alone.
    now_files = files_of(out)
    conf_name = "nginx/vorn-update.conf"
    assert {k: v for k, v in now_files.items() if k != conf_name} == \
        {k: v for k, v in before_files.items() if k != conf_name}
    assert without_answer_rows(conf.read_text()) == without_answer_rows(before_conf)
    assert sorted(p.name for p in conf.parent.iterdir()) == ["vorn-update.conf"]


def _edit_statement(conf):
    """A statement edited after signing: its location points elsewhere."""
    text = conf.read_text()
    row = re.search(r'^    "011" "([0-9a-f]{16})\.([^."]*)\.([^"]*)";$', text, re.M)
    statement = A.b64url_decode(row[2]).replace(b"https://127.0.0.1/", b"https://127.0.0.9/")
    conf.write_text(text.replace(row[2], A.b64url_encode(statement)))


def _break_for_nginx(conf):
    conf.write_text(conf.read_text().replace("server_tokens off;", "server_tokens offf;"))


def _drop_answers(conf):
    text = conf.read_text()
    conf.write_text(re.sub(r'^map "[^"]*" \$vorn_\w+_answer \{\n.*?^\}\n', "", text,
                           flags=re.M | re.S))


# (case, change to the configuration, key, arguments, environment, words of the refusal)
RESIGN_REFUSALS = [
    ("wrong password", None, "encrypted", ("--answer-password-env", "ANSWER_PW"),
     {"ANSWER_PW": "not-the-password"}, "wrong password"),
    ("password variable not set", None, "encrypted", ("--answer-password-env", "UNSET_PW"),
     {}, "is not set"),
    ("encrypted key without a password", None, "encrypted", (), {}, "wrong password"),
    ("missing key file", None, "missing", (), {}, "cannot read the key"),
    ("file that is no key", None, "garbage", (), {}, "not a readable private key"),
    ("another key than the one that signed", None, "other", (), {}, "does not verify"),
    ("statement edited after signing", _edit_statement, "plain", (), {}, "does not verify"),
    ("configuration nginx -t refuses", _break_for_nginx, "plain", (), {}, "nginx -t refuses"),
    ("configuration without signed answers", _drop_answers, "plain", (), {},
     "holds no signed answers"),
    ("validity that is no duration", None, "plain", ("--answer-validity", "7 days"), {},
     "expected a positive whole number"),
]


@pytest.mark.parametrize("case,change,key,arguments,env,words", RESIGN_REFUSALS,
                         ids=[r[0] for r in RESIGN_REFUSALS])
def test_resign_refusals_leave_the_configuration(signed_release, answer_keys, case, change, key,
                                                 arguments, env, words):
    conf = signed_release / "nginx" / "vorn-update.conf"
    if change:
        change(conf)
    before = files_of(signed_release)
    result = resign(signed_release, getattr(answer_keys, key), *arguments, env=env)
    assert result.returncode == 2, (case, result.stdout, result.stderr)
    assert "release_kit: refused:" in result.stderr and words in result.stderr, result.stderr
    assert files_of(signed_release) == before, case
    assert sorted(p.name for p in conf.parent.iterdir()) == ["vorn-update.conf"], case


def _old_no_build(text, key):
    """A statement the key once signed: no build, expired in 2001."""
    return A.sign(key, A.Statement.no_build("browser", "portable-64bit", "stable", 978307200))


def _older_release(text, key):
    """Another release's answer for the same variant, signed by the same key."""
    return A.sign(key, A.Statement("browser", "portable-64bit", "stable", "1.0.0.0",
                                   URL + "vorn-browser-1.0.0.0-portable-64bit-stable.exe",
                                   1000, "ab" * 32, 1000000000))


# (case, the signed answer pasted into the browser's portable 64-bit stable
# row "011" of the deployed configuration)
REPLAYED = [
    ("an old no-build statement, long expired", _old_no_build),
    ("another release's statement", _older_release),
    ("the statement of the other product", lambda text, key: signed_rows(text)[("flash", "01")]),
    ("the statement of another variant",
     lambda text, key: signed_rows(text)[("browser", "001")]),
]


@pytest.mark.parametrize("case,statement", REPLAYED, ids=[r[0] for r in REPLAYED])
def test_resign_refuses_a_statement_the_release_does_not_hold(signed_release, answer_keys,
                                                              tmp_path, case, statement):
    """Every statement ever served is public: pasted into the deployed
    configuration, one that merely verifies is not made valid again."""
    deployed = tmp_path / "deployed" / "vorn-update.conf"
    deployed.parent.mkdir()
    text = (signed_release / "nginx" / "vorn-update.conf").read_text()
    row = signed_rows(text)[("browser", "011")]
    assert text.count(row) == 1
    deployed.write_text(text.replace(row, statement(text, answer_keys.private)))
    before, pasted = files_of(signed_release), deployed.read_bytes()
    result = resign(signed_release, answer_keys.plain, conf=deployed)
    assert result.returncode == 2, (case, result.stdout, result.stderr)
    assert "the signed answer of browser variant 011 says" in result.stderr and \
        "which the release's records do not hold" in result.stderr, result.stderr
    assert deployed.read_bytes() == pasted and files_of(signed_release) == before, case
    assert sorted(p.name for p in deployed.parent.iterdir()) == ["vorn-update.conf"], case


# (case, key file, its mode, password variable, whether the kit warns)
KEY_MODES = [
    ("plain, readable by all", "plain", 0o644, None, True),
    ("plain, readable by the group", "plain", 0o640, None, True),
    ("plain, owner only", "plain", 0o600, None, False),
    ("encrypted, readable by all", "encrypted", 0o644, "ANSWER_PW", False),
]


@pytest.mark.parametrize("case,key,mode,password_env,warns", KEY_MODES,
                         ids=[r[0] for r in KEY_MODES])
def test_an_unencrypted_answer_key_readable_by_others_is_warned_of(
        tmp_path, answer_keys, capsys, monkeypatch, case, key, mode, password_env, warns):
    from kit import answers
    copy = tmp_path / "answer.key"
    copy.write_bytes(getattr(answer_keys, key).read_bytes())
    copy.chmod(mode)
    monkeypatch.setenv("ANSWER_PW", PASSWORD)
    answers.read_answer_key(str(copy), password_env)
    warning = capsys.readouterr().err
    assert ("the key is not encrypted" in warning) == warns, (case, warning)
    if warns:
        assert f"mode {mode:04o}" in warning and "chmod 600" in warning, warning


KIT_REFUSALS = [
    ("wrong password", "encrypted", ("--answer-password-env", "ANSWER_PW"),
     {"ANSWER_PW": "not-the-password"}, "wrong password"),
    ("password variable not set", "encrypted", ("--answer-password-env", "UNSET_PW"), {},
     "is not set"),
    ("encrypted key without a password", "encrypted", (), {}, "wrong password"),
    ("missing key file", "missing", (), {}, "cannot read the key"),
    ("file that is no key", "garbage", (), {}, "not a readable private key"),
    ("RSA key", "rsa", (), {}, "not an EC P-256 key"),
    ("validity of zero", "plain", ("--answer-validity", "0"), {},
     "expected a positive whole number"),
]


@pytest.mark.parametrize("case,key,arguments,env,words", KIT_REFUSALS,
                         ids=[r[0] for r in KIT_REFUSALS])
def test_kit_refuses_an_unusable_answer_key(tmp_path, dist, identities, answer_keys, case, key,
                                            arguments, env, words):
    key_file = identities.key if key == "rsa" else getattr(answer_keys, key)
    work = tmp_path / "work"
    work.mkdir()
    result = run_kit(full_release(dist), work / "release", *signing(identities),
                     extra=("--answer-key", str(key_file), *arguments), env=env)
    assert result.returncode == 2, (case, result.stdout, result.stderr)
    assert "release_kit: refused:" in result.stderr and words in result.stderr, result.stderr
    assert sorted(p.name for p in work.iterdir()) == ["release.release.json"], case


# --- served by nginx, re-signed while it runs ---------------------------------


def get_headers(port, context, target) -> dict:
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=10)
    connection.request("GET", target)
    response = connection.getresponse()
    response.read()
    connection.close()
    assert response.status == 200, target
    return dict(response.getheaders())


# (check target, version header, location header, answer header, expected version)
SERVED = [
    ("/update.php?switches&64bit&portable&version=1.0.0.0", "Vorn-Version", "Vorn-Location",
     "Vorn-Answer", "1.1.0.0"),
    ("/update.php?switches&64bit&portable&qx-testing-update&version=1.0.0.0", "Vorn-Version",
     "Vorn-Location", "Vorn-Answer", "1.2.0.0"),
    ("/update.php?switches&version=1.0.0.0", "Vorn-Version", "Vorn-Location", "Vorn-Answer",
     "1.1.0.0"),
    ("/update_pepper.php?switches&pepper-version=32.0.0.400&64bit", "Vorn-Flash-Version",
     "Vorn-Flash-Location", "Vorn-Flash-Answer", "32.0.0.466"),
    ("/update_pepper.php?switches&pepper-version=32.0.0.400&qx-testing-update",
     "Vorn-Flash-Version", "Vorn-Flash-Location", "Vorn-Flash-Answer", "32.0.0.470"),
]


@pytest.mark.parametrize("reload", ["pid file", "command"])
def test_running_nginx_serves_the_resigned_answers(tmp_path, dist, identities, answer_keys, tls,
                                                   reload):
    port = free_port()
    out = tmp_path / "release"
    result = run_kit(full_release(dist), out, *signing(identities), extra=(
        "--answer-key", str(answer_keys.plain), "--answer-validity", "2h",
        "--listen", f"127.0.0.1:{port}", "--server-name", "127.0.0.1",
        "--tls-cert", str(tls / "server.pem"), "--tls-key", str(tls / "server.key")))
    assert result.returncode == 0, result.stderr
    run_dir = tmp_path / "run"
    nginx_site.start(out / "nginx" / "vorn-update.conf", run_dir)
    context = ssl.create_default_context(cafile=str(tls / "ca.pem"))
    try:
        served = {}
        for target, version_header, location_header, answer_header, version in SERVED:
            headers = get_headers(port, context, target)
            statement = A.verify(headers[answer_header], [answer_keys.public])
            assert statement.version == headers[version_header] == version, target
            assert statement.location == headers[location_header], target
            served[target] = statement
        if reload == "pid file":
            how = ("--reload-pid-file", str(run_dir / "nginx.pid"))
        else:
            how = ("--nginx-reload-command",
                   f"{nginx_site.NGINX} -p {run_dir} -c {run_dir / 'nginx.conf'} "
                   f"-e {run_dir / 'error.log'} -s reload")
        # The configuration named as nginx includes it, or by the output folder.
        conf = out / "nginx" / "vorn-update.conf" if reload == "command" else None
        result = resign(out, answer_keys.plain, "--answer-validity", "5d", *how, conf=conf)
        assert result.returncode == 0, result.stderr
        assert "reload" in result.stdout, result.stdout
        # The master starts new workers with the new configuration; the old
        # ones may still answer a moment.
        for target, _, _, answer_header, _ in SERVED:
            deadline = time.monotonic() + 15
            while True:
                statement = A.verify(get_headers(port, context, target)[answer_header],
                                     [answer_keys.public])
                if statement.expires != served[target].expires or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            assert statement.expires >= int(time.time()) + 5 * DAY - 60, target
            assert statement == A.Statement(**{**served[target].__dict__,
                                               "expires": statement.expires}), target
    finally:
        nginx_site.stop(run_dir)


def version_rows(conf_text: str, product: str) -> dict:
    """{map key: offered version} of the configuration's version map."""
    block = re.search(r'^map "[^"]*" \$vorn_%s_version \{\n(.*?)^\}' % product, conf_text,
                      re.M | re.S)
    assert block, f"no {product} version map"
    return dict(re.findall(r'^    "([01]+)" "([^"]*)";$', block[1], re.M))


def staged_description(dist, browser, share=None):
    stable = {"browser": {"version": browser, "portable": {"64bit": str(dist / "portable64")}}}
    if share is not None:
        stable["browser"]["share"] = share
    return {"package_url": "https://127.0.0.1/packages", "channels": {"stable": stable}}


def assert_answers_follow_the_offers(out, public_key):
    """Every key of the answer maps is one the version maps are looked up
    with, each served key has its statement, and the statement names what
    that key is offered (the statement of no build where nothing is)."""
    conf = (out / "nginx" / "vorn-update.conf").read_text()
    found = statements(out, public_key)
    for product, maps in (("browser", "browser"), ("flash", "flash")):
        offered = version_rows(conf, maps)
        keys = {key for (p, key) in found if p == product}
        assert offered.keys() <= keys, (product, sorted(keys))
        assert len({len(k) for k in keys}) == 1 and \
            len(keys) == 2 ** len(next(iter(keys))), sorted(keys)
        for key in keys:
            assert found[(product, key)].version == offered.get(key, ""), (product, key)
    source = re.search(r'^map "([^"]*)" \$vorn_browser_version', conf, re.M)[1]
    assert re.search(r'^map "%s" \$vorn_browser_answer' % re.escape(source), conf, re.M)
    return found


def staged_pair(tmp_path, dist, identities, answer_keys) -> tuple:
    """Release 1.1.0.0, then 1.2.0.0 to 25 % of clients with signed
    answers and the first as its previous release: their output folders."""
    first = tmp_path / "first"
    made = run_kit(staged_description(dist, "1.1.0.0"), first, *signing(identities))
    assert made.returncode == 0, made.stderr
    out = tmp_path / "second"
    made = run_kit(staged_description(dist, "1.2.0.0", 25), out, *signing(identities),
                   extra=("--answer-key", str(answer_keys.plain), "--previous", str(first)))
    assert made.returncode == 0, made.stderr
    return first, out


def test_staged_answers_are_keyed_as_the_offers_and_rollout_signs_them_anew(
        tmp_path, dist, identities, answer_keys):
    first, out = staged_pair(tmp_path, dist, identities, answer_keys)
    found = assert_answers_follow_the_offers(out, answer_keys.public)
    # The 64-bit portable stable client: in the share, and outside it.
    assert found[("browser", "0111")].version == "1.2.0.0"
    assert found[("browser", "0110")].version == "1.1.0.0"
    assert found[("browser", "0110")].size == package(first, found[
        ("browser", "0110")].location.rsplit("/", 1)[1])[0]

    conf = out / "nginx" / "vorn-update.conf"
    before = conf.read_bytes()
    rollout = [sys.executable, str(TOOLS / "release_kit.py"), "rollout", "--out", str(out),
               "--halt", "browser/stable"]
    refused = subprocess.run(rollout, capture_output=True, text=True, timeout=120)
    assert refused.returncode == 2 and "--answer-key" in refused.stderr, refused.stderr
    assert conf.read_bytes() == before

    resigned = subprocess.run(rollout + ["--answer-key", str(answer_keys.plain)],
                              capture_output=True, text=True, timeout=120)
    assert resigned.returncode == 0, resigned.stderr
    found = assert_answers_follow_the_offers(out, answer_keys.public)
    # Halted, the channel is staged no more: its keys lose the rollout digit.
    assert found[("browser", "011")].version == "1.1.0.0"


def test_rollout_signs_the_recorded_package_not_the_served_copy(tmp_path, dist, identities,
                                                                answer_keys):
    first, out = staged_pair(tmp_path, dist, identities, answer_keys)
    name = "vorn-browser-1.1.0.0-portable-64bit-stable.exe"
    # The site's copy of the previous release's package is replaced (the
    # site is what gets copied to the servers); its records are not.
    served = out / "site" / "packages" / name
    served.unlink()
    served.write_bytes(b"MZ not the package that was signed")
    rollout = [sys.executable, str(TOOLS / "release_kit.py"), "rollout", "--out", str(out),
               "--share", "browser/stable=50", "--answer-key", str(answer_keys.plain)]
    done = subprocess.run(rollout, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    outside = statements(out, answer_keys.public)[("browser", "0110")]
    assert outside.location.endswith("/" + name)
    assert (outside.size, outside.sha256) == package(first, name)


def browser_and_plugin(dist, browser, plugin=None):
    stable = {"browser": {"version": browser, "portable": {"64bit": str(dist / "portable64")}}}
    if plugin:
        stable["plugin"] = {"version": plugin, "32bit": str(dist / "flash32"),
                            "64bit": str(dist / "flash64")}
    return {"package_url": "https://127.0.0.1/packages", "channels": {"stable": stable}}


@pytest.mark.parametrize("plugin", [None, "32.0.0.466"], ids=["left out", "same version"])
def test_the_previous_plugin_is_carried_forward_with_its_answer(tmp_path, dist, identities,
                                                                answer_keys, plugin):
    first = tmp_path / "first"
    made = run_kit(browser_and_plugin(dist, "1.1.0.0", "32.0.0.466"), first,
                   *signing(identities))
    assert made.returncode == 0, made.stderr
    out = tmp_path / "second"
    made = run_kit(browser_and_plugin(dist, "1.2.0.0", plugin), out, *signing(identities),
                   extra=("--answer-key", str(answer_keys.plain), "--previous", str(first)))
    assert made.returncode == 0, made.stderr
    assert "is offered again" in made.stderr, made.stderr
    manifest = {m["file"]: m for m in json.loads((out / "manifest.json").read_text())["packages"]}
    found = statements(out, answer_keys.public)
    conf = (out / "nginx" / "vorn-update.conf").read_text()
    for key, bits in (("00", "32bit"), ("01", "64bit")):
        name = f"pepper-flash-32.0.0.466-{bits}-stable.exe"
        # The previous release's package byte for byte, in the packages, the
        # site and the manifest, offered and signed for.
        assert (out / "packages" / name).read_bytes() == (first / "packages" / name).read_bytes()
        assert (out / "site" / "packages" / name).read_bytes() == \
            (first / "packages" / name).read_bytes()
        assert (manifest[name]["size"], manifest[name]["sha256"]) == package(first, name)
        assert version_rows(conf, "flash")[key] == "32.0.0.466"
        assert (found[("flash", key)].location, found[("flash", key)].size,
                found[("flash", key)].sha256) == (URL + name, *package(first, name))
    assert found[("browser", "011")].version == "1.2.0.0"


def expiry(conf, *arguments):
    return subprocess.run([sys.executable, str(TOOLS / "release_kit.py"), "expiry", "--conf",
                           str(conf), *arguments], capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL)


def test_expiry_tells_the_first_answer_to_expire_and_fails_within_the_margin(
        signed_release, answer_keys, tmp_path):
    from kit.answers import until
    conf = signed_release / "nginx" / "vorn-update.conf"
    text = conf.read_text()
    # One answer (the plug-in's 64-bit stable one) expires sooner than the others.
    soon = int(time.time()) + 1200
    early = A.sign(answer_keys.private, dataclasses.replace(
        statements(signed_release, answer_keys.public)[("flash", "01")], expires=soon))
    deployed = tmp_path / "vorn-update.conf"
    deployed.write_text(text.replace(signed_rows(text)[("flash", "01")], early))
    public = str(signed_release / "answer-key.pub.pem")
    # (margin, extra arguments, exit status)
    for margin, extra, status in (("10m", (), 0), ("30m", (), 1), ("10m", ("--public-key",
                                                                            public), 0)):
        result = expiry(deployed, "--margin", margin, *extra)
        assert result.returncode == status, (margin, result.stdout, result.stderr)
        assert f"12 signed answers in {deployed}; the first expires " \
            f"{until(soon)}" in result.stdout, result.stdout
        assert "(flash variant 01)" in result.stdout
        assert ("expires within" in result.stderr) == (status == 1), result.stderr
    # Signed by another key, or no signed answers at all: refused.
    other = tmp_path / "other.pub.pem"
    other.write_bytes(A.public_key_pem(A.load_private_key(answer_keys.other).public_key()))
    refused = expiry(deployed, "--margin", "10m", "--public-key", str(other))
    assert refused.returncode == 2 and "is not one of the keys" in refused.stderr, \
        refused.stderr
    _drop_answers(deployed)
    refused = expiry(deployed, "--margin", "10m")
    assert refused.returncode == 2 and "holds no signed answers" in refused.stderr


def test_a_browser_of_the_same_version_is_offered_again_as_it_was(tmp_path, dist, identities):
    first = tmp_path / "first"
    made = run_kit(browser_and_plugin(dist, "1.1.0.0"), first, *signing(identities))
    assert made.returncode == 0, made.stderr
    out = tmp_path / "second"
    made = run_kit(browser_and_plugin(dist, "1.1.0.0", "32.0.0.470"), out,
                   *signing(identities), extra=("--previous", str(first)))
    assert made.returncode == 0, made.stderr
    name = "vorn-browser-1.1.0.0-portable-64bit-stable.exe"
    assert "1.1.0.0 is the previous release's version" in made.stderr, made.stderr
    assert (out / "packages" / name).read_bytes() == (first / "packages" / name).read_bytes()
    conf = (out / "nginx" / "vorn-update.conf").read_text()
    assert version_rows(conf, "browser")["011"] == "1.1.0.0"
    assert version_rows(conf, "flash")["01"] == "32.0.0.470"
