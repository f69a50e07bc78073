"""Hostile answers from the update service, through both jobs of the shipped
executable: each ends in its result code, and none waits longer than the
engine's time-outs. All but one answer end promptly; the last case shows
the bound on a service that never answers."""


import pytest

from job_results import R
from update_rig import Installation, sign, temp_dir

pytestmark = pytest.mark.usefixtures("update_site_ports")

HEADERS = {"browser": ("Vorn-Version", "Vorn-Location"),
           "flash": ("Vorn-Flash-Version", "Vorn-Flash-Location")}
ROUTE = {"browser": "update.php", "flash": "update_pepper.php"}


@pytest.fixture
def install(install) -> Installation:
    install.flash_dir.mkdir()
    return install


@pytest.fixture(scope="session")
def good_installer(wine, tmp_path_factory):
    return sign(wine.build_dir / "fake_installer.exe",
                tmp_path_factory.mktemp("hostile") / "good.exe", wine.build_dir / "testca")


def raw(version_lines, location: str, status: int = 200) -> callable:
    """An answer whose header lines are written exactly: `version_lines`
    are the version header's values, in order."""
    def answer(job, service):
        version, where = HEADERS[job]
        lines = [f"{version}: {v}" for v in version_lines]
        if location is not None:
            lines.append(f"{where}: {location.format(origin=service.origin(), other=service.origin('127.0.0.4'))}")
        return {"status": status, "raw_headers": lines}
    return answer


# id, answer, browser result, plug-in result
HOSTILE = [
    ("status 204", raw(["9.0"], "{origin}/files/PKG", 204), R.BAD_STATUS, R.FLASH_BAD_STATUS),
    ("status 399", raw(["9.0"], "{origin}/files/PKG", 399), R.BAD_STATUS, R.FLASH_BAD_STATUS),
    ("status 500", raw(["9.0"], "{origin}/files/PKG", 500), R.BAD_STATUS, R.FLASH_BAD_STATUS),
    # The first of a repeated header counts.
    ("version repeated, older first", raw(["1.0", "9.0"], "{origin}/files/PKG"), R.UP_TO_DATE, R.UP_TO_DATE),
    ("version repeated, newer first", raw(["9.0", "1.0"], "{origin}/files/PKG"), R.OK, R.OK),
    ("version with a control character", raw(["9.0\x01"], "{origin}/files/PKG"), R.UP_TO_DATE, R.UP_TO_DATE),
    ("version with an escape", raw(["9.0\x1b[2J"], "{origin}/files/PKG"), R.UP_TO_DATE, R.UP_TO_DATE),
    ("version with a tab inside", raw(["9.\t0"], "{origin}/files/PKG"), R.UP_TO_DATE, R.UP_TO_DATE),
    ("location to a host with another name's certificate",
     raw(["9.0"], "{other}/files/PKG"), R.DOWNLOAD_FAILED, R.FLASH_DOWNLOAD_FAILED),
    ("redirect loop on the download", raw(["9.0"], "{origin}/loop"),
     R.DOWNLOAD_FAILED, R.FLASH_DOWNLOAD_FAILED),
    # A connection closed before its Content-Length is a failed download
    # (under Wine the body ends without an error, on Windows the read
    # fails): nothing is saved.
    ("body that stops half way", raw(["9.0"], "{origin}/short/PKG?size=200000&sent=100000"),
     R.DOWNLOAD_FAILED, R.FLASH_DOWNLOAD_FAILED),
    ("Content-Length far larger than the body",
     raw(["9.0"], "{origin}/short/PKG?size=4000000000&sent=10"),
     R.DOWNLOAD_FAILED, R.FLASH_DOWNLOAD_FAILED),
    # Dripped to its end, then refused as no signed package.
    ("dripping body", raw(["9.0"], "{origin}/drip/PKG?size=3000&interval=0.05&step=100"),
     R.UNTRUSTED, R.FLASH_UNTRUSTED),
]


# id, what follows the name in the URL, browser result, plug-in result. The
# package is a signed program either way; only a name ending in ".exe" is
# one Windows starts as the very file checked (a ".cmd" or ".bat" would go
# to the command interpreter, a bare name would get ".exe" added). Under
# Wine all of these would start as programs: that they are refused is what
# shows.
PROGRAM_NAMES = [
    ("cmd", ".cmd", R.NO_FILE_NAME, R.FLASH_NO_FILE_NAME),
    ("bat", ".bat", R.NO_FILE_NAME, R.FLASH_NO_FILE_NAME),
    ("no extension", "", R.NO_FILE_NAME, R.FLASH_NO_FILE_NAME),
    ("EXE in capitals", ".EXE", R.OK, R.OK),
]


def run_job(install, job: str):
    if job == "browser":
        return install.run(*install.args("--version=2.0"), timeout=100)
    return install.run(*install.args("--pepper-version=2.0"), timeout=100)


@pytest.mark.parametrize("job", ["browser", "flash"])
@pytest.mark.parametrize("answer, browser_code, flash_code", [c[1:] for c in HOSTILE],
                         ids=[c[0] for c in HOSTILE])
def test_hostile_answer(wine, service, install, good_installer, job, answer, browser_code,
                        flash_code, request):
    name = f"vorn_hostile_{job}_{abs(hash(request.node.callspec.id)) % 10**8}.exe"
    # For the plug-in the signed test program stands in for a package: it
    # unpacks nothing, so nothing is swapped, and the job ends with OK.
    service.add_file(name, good_installer)
    text = answer(job, service)
    text["raw_headers"] = [line.replace("PKG", name) for line in text["raw_headers"]]
    service.answer(**{job: text})
    result = run_job(install, job)
    expected = browser_code if job == "browser" else flash_code
    assert result.returncode == expected, (result.stderr, service.requests())
    # Every answer here ends promptly: no engine time-out was waited out.
    assert result.seconds < 25, result.seconds
    (temp_dir(wine) / name).unlink(missing_ok=True)
    for leftover in ("drip", "loop", "short"):
        (temp_dir(wine) / leftover).unlink(missing_ok=True)


def test_a_download_that_never_answers_is_bounded(wine, service, install):
    # The one case that waits: the engine's receive time-out (30 s per
    # attempt) bounds a server that accepts and then stays silent.
    service.answer(browser=raw(["9.0"], "{origin}/silent?seconds=400")("browser", service))
    result = install.run(*install.args("--version=2.0"), timeout=300)
    print(f"\nsilent download server: the job ended after {result.seconds:.1f} s")
    assert result.returncode == R.DOWNLOAD_FAILED, result.stderr
    assert result.seconds < 200


@pytest.mark.parametrize("job", ["browser", "flash"])
@pytest.mark.parametrize("suffix, browser_code, flash_code", [c[1:] for c in PROGRAM_NAMES],
                         ids=[c[0] for c in PROGRAM_NAMES])
def test_only_a_program_name_is_a_package_name(wine, service, install, good_installer, job,
                                               suffix, browser_code, flash_code, request):
    name = f"vorn_named_{job}_{abs(hash(request.node.callspec.id)) % 10**8}{suffix}"
    service.add_file(name, good_installer)
    service.answer(**{job: raw(["9.0"], "{origin}/files/" + name)(job, service)})
    result = run_job(install, job)
    expected = browser_code if job == "browser" else flash_code
    assert result.returncode == expected, (result.stderr, service.requests())
    # The package was fetched either way: the name is judged after the
    # download, and a refused one is never saved.
    assert [r["path"] for r in service.requests()][-1] == "/files/" + name
    saved = temp_dir(wine) / name
    assert saved.exists() == (expected == R.OK)
    if job == "browser":
        assert bool(install.installer_record()) == (expected == R.OK)
    saved.unlink(missing_ok=True)
