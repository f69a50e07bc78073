"""Signed update answers through both jobs of the test build's keyed copy of
the updater (vorn_updater_signed.exe: the build tree's current and previous
answer keys): every answer that is not the vendor's own word for this
client and this offer is refused before the download, every package that
is not the signed one after it, and nothing is started. The shipped test
executable (no keys) still believes the same answers."""

import re
import shutil
import sys
import time
from pathlib import Path

import pytest

from update_rig import Installation, sign, temp_dir

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))

import answer_statement  # noqa: E402  (tools/ is not a package)
from job_results import R  # noqa: E402

pytestmark = pytest.mark.usefixtures("update_site_ports")

ROUTE = {"browser": "update.php", "flash": "update_pepper.php"}
HEADERS = {"browser": ("Vorn-Version", "Vorn-Location"),
           "flash": ("Vorn-Flash-Version", "Vorn-Flash-Location")}
# The variant the runs below ask for: no "portable", no "64bit".
VARIANT = {"browser": "installer-32bit", "flash": "32bit"}
REFUSED = {"browser": R.ANSWER_REFUSED, "flash": R.FLASH_ANSWER_REFUSED}
UNTRUSTED = {"browser": R.UNTRUSTED, "flash": R.FLASH_UNTRUSTED}
OFFERED = "9.0"
# The one log line of a refusal: which step, and the rule in words.
REFUSAL_LINE = (r"^\[\d{4}/\d{6}\.\d{3}:ERROR:\w+\.cc\(\d+\)\] VornBrowser Updater: "
                r"(answer|package) refused: \S")


@pytest.fixture(scope="session")
def keys(wine, tmp_path_factory):
    """The keyed copy's two private keys, and one that no build holds."""
    folder = wine.build_dir / "answer_keys"
    unknown = tmp_path_factory.mktemp("answer-keys") / "unknown.key"
    unknown.write_bytes(answer_statement.private_key_pem(answer_statement.generate_private_key()))
    return {"current": folder / "current.key", "previous": folder / "previous.key",
            "unknown": unknown}


@pytest.fixture(scope="session")
def packages(wine, tmp_path_factory):
    """The release offered (the fake installer, signed), and an older one by
    the same publisher that would pass the trust check on its own."""
    out = tmp_path_factory.mktemp("signed-answers")
    testca = wine.build_dir / "testca"
    return {"new": sign(wine.build_dir / "fake_installer.exe", out / "new.exe", testca),
            "old": sign(wine.build_dir / "replace_file.exe", out / "old.exe", testca)}


@pytest.fixture
def keyed(install) -> Installation:
    """The installation with the keyed copy as its updater."""
    shutil.copy2(install.wine.build_dir / "vorn_updater_signed.exe", install.exe)
    install.flash_dir.mkdir()
    return install


class Case:
    """What the service answers and serves: `served` is the file at the
    location, `signed` the "signed" scenario setting (None: no header)."""

    def __init__(self, job, name, packages, keys):
        self.job, self.name = job, name
        self.served = packages["new"].read_bytes()
        self.headers = {HEADERS[job][0]: OFFERED, HEADERS[job][1]: "{origin}/files/" + name}
        self.statement = {"product": job, "variant": VARIANT[job], "channel": "stable",
                          "version": OFFERED, "location": "{origin}/files/" + name,
                          "expires": int(time.time()) + 3600}
        self.statement["size"], self.statement["sha256"] = \
            answer_statement.file_size_and_sha256(packages["new"])
        self.signed = {"key": str(keys["current"]), "statement": self.statement}
        self.packages, self.keys = packages, keys
        self.args = []
        self.saved_as = name

    def scenario(self, service):
        service.add_file(self.name, self.served)
        answer = {"status": 200, "headers": self.headers}
        if self.signed is not None:
            answer["signed"] = self.signed
        service.answer(**{self.job: answer})


def statement_text(case, change):
    """The statement's exact text, passed through `change`."""
    return change(answer_statement.Statement(**case.statement).to_bytes().decode("utf-8"))


def no_header(case):
    case.signed = None


def key(name):
    def change(case):
        case.signed["key"] = str(case.keys[name])
    return change


def tamper(what):
    def change(case):
        case.signed["tamper"] = what
    return change


def field(name, value):
    def change(case):
        case.statement[name] = value(case) if callable(value) else value
    return change


def other_product(case):
    case.statement["product"] = "flash" if case.job == "browser" else "browser"
    case.statement["variant"] = "32bit" if case.job == "browser" else "installer-32bit"


def text(change):
    def apply(case):
        case.signed["text"] = statement_text(case, change)
    return apply


def twice(case):
    case.signed["times"] = 2


def as_testing_client(case):
    case.statement["channel"] = "testing"
    case.args = ["--qx-testing-update"]


def no_build(case):
    del case.headers[HEADERS[case.job][0]]
    del case.headers[HEADERS[case.job][1]]
    case.signed = {"key": str(case.keys["current"]),
                   "statement": dict(case.statement, version="", location="", size=None,
                                     sha256="")}


def unsigned_up_to_date(case):
    # The freeze: a mirror that says "nothing newer" for ever.
    del case.headers[HEADERS[case.job][0]]
    case.signed = None


def endless_body(case):
    # A body that never ends, under a statement of 8 KiB: read no further.
    url = "{origin}/drip?size=1000000000&interval=0.01&step=4096"
    case.headers[HEADERS[case.job][1]] = url
    case.statement.update(location=url, size=8192, sha256="00" * 32)
    case.saved_as = "drip"


def served(change):
    def apply(case):
        case.served = change(case)
    return apply


# id, change to the good case, browser result, plug-in result, downloaded
ANSWERS = [
    ("signed by the current key", lambda case: None, R.OK, R.OK, True),
    ("signed by the previous key", key("previous"), R.OK, R.OK, True),
    ("testing build to a testing client", as_testing_client, R.OK, R.OK, True),
    ("no answer header", no_header, "refused", "refused", False),
    ("the header twice", twice, "refused", "refused", False),
    ("forged signature", tamper("signature"), "refused", "refused", False),
    ("statement changed after signing", tamper("statement"), "refused", "refused", False),
    ("signed by an unknown key", key("unknown"), "refused", "refused", False),
    ("expired", field("expires", lambda case: int(time.time()) - 1), "refused", "refused",
     False),
    ("another variant", field("variant", lambda case: {"browser": "installer-64bit",
                                                       "flash": "64bit"}[case.job]),
     "refused", "refused", False),
    ("the other product", other_product, "refused", "refused", False),
    ("testing build to a stable client", field("channel", "testing"), "refused", "refused",
     False),
    ("another version than the header's", field("version", "9.0.0.1"), "refused", "refused",
     False),
    ("another location than the header's",
     field("location", lambda case: "{origin}/files/other-" + case.name), "refused", "refused",
     False),
    ("a tenth line", text(lambda t: t + "note=1\n"), "refused", "refused", False),
    ("a CR", text(lambda t: t.replace("channel=stable\n", "channel=stable\r\n")), "refused",
     "refused", False),
    ("no build, signed so", no_build, R.UP_TO_DATE, R.UP_TO_DATE, False),
    ("up to date, unsigned", unsigned_up_to_date, "refused", "refused", False),
    ("wrong SHA-256", field("sha256", "00" * 32), "untrusted", "untrusted", True),
    ("one byte short", served(lambda case: case.served[:-1]), "untrusted", "untrusted", True),
    ("one byte long", served(lambda case: case.served + b"\0"), "untrusted", "untrusted", True),
    ("a body without end", endless_body, "untrusted", "untrusted", True),
    ("the older release under the new answer",
     served(lambda case: case.packages["old"].read_bytes()), "untrusted", "untrusted", True),
]


def expected_code(job, value):
    if value == "refused":
        return REFUSED[job]
    if value == "untrusted":
        return UNTRUSTED[job]
    return value


def run_job(install, job, *extra):
    if job == "browser":
        return install.run(*install.args("--version=2.0", *extra), timeout=100)
    return install.run(*install.args("--pepper-version=2.0", *extra), timeout=100)


def downloads(service, name):
    return [r for r in service.requests() if r["path"].startswith(("/files/" + name, "/drip"))]


@pytest.mark.parametrize("job", ["browser", "flash"])
@pytest.mark.parametrize("change, browser_code, flash_code, downloaded",
                         [c[1:] for c in ANSWERS], ids=[c[0] for c in ANSWERS])
def test_signed_answer(wine, service, keyed, packages, keys, job, change, browser_code,
                       flash_code, downloaded, request):
    name = f"vorn_signed_{job}_{abs(hash(request.node.callspec.id)) % 10**8}.exe"
    case = Case(job, name, packages, keys)
    change(case)
    case.scenario(service)
    result = run_job(keyed, job, *case.args)
    code = expected_code(job, browser_code if job == "browser" else flash_code)
    assert result.returncode == code, (result.stderr, keyed.log_lines(), service.requests())
    assert bool(downloads(service, name)) == downloaded, service.requests()
    refusals = [line for line in keyed.log_lines() if "refused" in line]
    package = temp_dir(wine) / case.saved_as
    if code == R.OK:
        # Installed: the fake installer ran (for the plug-in it stands in
        # for the package's self-extractor).
        assert keyed.installer_record(), "the package did not run"
        assert refusals == []
    else:
        assert keyed.installer_record() == {}, "something was started"
        assert not package.exists(), "a refused package was left behind"
    if code in (REFUSED[job], UNTRUSTED[job]):
        assert len(refusals) == 1, keyed.log_lines()
        match = re.match(REFUSAL_LINE, refusals[0])
        assert match, refusals[0]
        assert match.group(1) == ("answer" if code == REFUSED[job] else "package"), refusals[0]
    package.unlink(missing_ok=True)


def test_without_keys_the_same_answers_are_believed(wine, service, install, packages, keys):
    # The shipped test executable has no answer keys: a forged signature, or
    # none at all, changes nothing; the package still has to pass the trust
    # check alone.
    install.flash_dir.mkdir()
    for number, change in enumerate((tamper("signature"), no_header)):
        name = f"vorn_signed_keyless_{number}.exe"
        case = Case("browser", name, packages, keys)
        change(case)
        case.scenario(service)
        result = run_job(install, "browser")
        assert result.returncode == R.OK, (result.stderr, service.requests())
        assert downloads(service, name)
        (temp_dir(wine) / name).unlink(missing_ok=True)
        install.record.unlink(missing_ok=True)
