"""Downloads that continue: the browser job on the shipped executable under
Wine against the local service's /ranged/ route (ETag, Last-Modified and
ranges as a static server answers them, with the connection cut where a
test says), with signed installers made at test time. Within a run the
next attempt asks only for the rest; across runs the bytes kept in the
temporary folder are continued while URL, validator and length still
match, and every mismatch starts again from zero."""

import json
import os
import shutil
import time

import pytest

from job_results import R
from update_rig import BROWSER_TITLE, offer, sign, temp_dir

pytestmark = pytest.mark.usefixtures("update_site_ports")

PARTIAL = "vorn_browser_download.partial"
MIB = 1 << 20


def signed_installer(wine, out, name: str, mib: int, seed: int):
    """fake_installer.exe with `mib` MiB of random bytes after its image,
    signed afterwards, so that the signature covers them."""
    padded = out / (name + ".unsigned")
    shutil.copyfile(wine.build_dir / "fake_installer.exe", padded)
    rng = __import__("random").Random(seed)
    with open(padded, "ab") as f:
        for _ in range(mib):
            f.write(rng.randbytes(MIB))
    return sign(padded, out / name, wine.build_dir / "testca")


@pytest.fixture(scope="session")
def installers(wine, tmp_path_factory) -> dict:
    out = tmp_path_factory.mktemp("resume-packages")
    return {"big": signed_installer(wine, out, "big.exe", 200, 1),
            "small": signed_installer(wine, out, "small.exe", 8, 2),
            "shorter": signed_installer(wine, out, "shorter.exe", 5, 3)}


@pytest.fixture
def partial(wine):
    """The browser job's partial file and its record, removed before and
    after the test."""
    files = [temp_dir(wine) / PARTIAL, temp_dir(wine) / (PARTIAL + ".info")]
    for path in files:
        path.unlink(missing_ok=True)
    yield files
    for path in files:
        path.unlink(missing_ok=True)


def serve(service, name: str, package, **control):
    service.add_file(name, package)
    control_file = service.files / (name + ".serve.json")
    control_file.write_text(json.dumps(control))
    # The service tells a changed control file by its time.
    stamp = time.time_ns()
    os.utime(control_file, ns=(stamp, stamp))
    service.answer(browser=offer("2.0.0.1", "{origin}/ranged/" + name))


def downloads(service, name: str) -> list:
    """The Range header of each download request (None: the whole body)."""
    return [r["headers"].get("Range") for r in service.requests()
            if r["path"] == "/ranged/" + name]


def run_browser_job(install, timeout=280):
    return install.run(*install.args("--version=2.0.0.0"), timeout=timeout)


def test_a_200_mib_package_cut_at_90_percent_completes_with_only_the_rest(
        wine, service, install, installers, partial):
    name = "vorn_resume_cut90.exe"
    package = installers["big"]
    size = package.stat().st_size
    cut = size * 9 // 10
    serve(service, name, package, etag="big-1", cut_at=cut)
    result = run_browser_job(install)
    print(f"\n200 MiB package cut at 90%: the job ended after {result.seconds:.1f} s")
    assert result.returncode == R.OK, (result.stderr, service.requests())
    assert downloads(service, name) == [None, f"bytes={cut}-"]
    resumed = [r for r in service.requests() if r["headers"].get("Range")][0]
    assert resumed["headers"]["If-Range"] == '"big-1"'
    saved = temp_dir(wine) / name
    assert saved.stat().st_size == size
    assert install.installer_record()["upgrade-mutex"] == "1"
    assert not any(p.exists() for p in partial)
    saved.unlink()


def end_first_run_at_half(wine, service, install, installers, name, **control):
    """A first run whose line goes down at half the package: it ends with
    DOWNLOAD_FAILED and leaves the first half and its record in the
    temporary folder."""
    package = installers["small"]
    half = package.stat().st_size // 2
    serve(service, name, package, cut_at=half, down_after_cut=True, **control)
    result = run_browser_job(install)
    assert result.returncode == R.DOWNLOAD_FAILED, result.stderr
    data, record = [temp_dir(wine) / PARTIAL, temp_dir(wine) / (PARTIAL + ".info")]
    assert data.read_bytes() == package.read_bytes()[:half]
    assert f"url={service.origin()}/ranged/{name}\n" in record.read_text()
    # Attempts 2 and 3 asked for the rest; the line was down.
    assert downloads(service, name) == [None, f"bytes={half}-", f"bytes={half}-"]
    return half


def test_a_run_ended_at_half_continues_on_the_next_run(wine, service, install, installers,
                                                       partial):
    name = "vorn_resume_half.exe"
    half = end_first_run_at_half(wine, service, install, installers, name, etag="half-1")
    serve(service, name, installers["small"], etag="half-1")
    result = run_browser_job(install)
    assert result.returncode == R.OK, (result.stderr, service.requests())
    assert downloads(service, name)[3:] == [f"bytes={half}-"]
    saved = temp_dir(wine) / name
    assert saved.read_bytes() == installers["small"].read_bytes()
    assert not any(p.exists() for p in partial)
    saved.unlink()


def test_a_download_stopped_by_closing_the_window_continues_on_the_next_run(
        display, service, install, installers, partial):
    wine = display
    name = "vorn_resume_closed.exe"
    package = installers["small"]
    # 2 MiB a second: the 8 MiB package takes four seconds.
    serve(service, name, package, etag="closed-1", rate=2 * MIB)
    updater = install.start(*install.args("--qx-check-update", "--version=2.0.0.0"))
    assert wine.driver("wait-window", BROWSER_TITLE, "20000").returncode == 0
    data = temp_dir(wine) / PARTIAL
    end = time.monotonic() + 30
    while not (data.exists() and data.stat().st_size >= package.stat().st_size // 4):
        assert time.monotonic() < end, "the download did not get going"
        time.sleep(0.05)
    wine.driver("close", BROWSER_TITLE)
    assert wine.wait_exit(updater, 30) == R.EXIT_WINDOW_CLOSED
    kept = data.stat().st_size
    assert 0 < kept < package.stat().st_size
    assert data.read_bytes() == package.read_bytes()[:kept]

    serve(service, name, package, etag="closed-1")
    result = run_browser_job(install)
    assert result.returncode == R.OK, (result.stderr, service.requests())
    assert downloads(service, name) == [None, f"bytes={kept}-"]
    saved = temp_dir(wine) / name
    assert saved.read_bytes() == package.read_bytes()
    assert not any(p.exists() for p in partial)
    saved.unlink()


# What changed on the server between the runs, and the Range of each
# download request of the second run: each asks for the rest and starts
# again from zero.
RESTARTS = [
    # A server that ignores ranges answers the whole package.
    ("200 instead of 206", {"etag": "same"}, {"etag": "same", "ranges": False}, "small",
     ["bytes={half}-"]),
    # If-Range names the old validator: the server sends the new package whole.
    ("changed ETag", {"etag": "first"}, {"etag": "second"}, "small", ["bytes={half}-"]),
    # Same validator, another length: the 206 names another total, so that
    # attempt fails and the next asks for everything.
    ("shorter package", {"etag": "same"}, {"etag": "same"}, "shorter", ["bytes={half}-", None]),
]


@pytest.mark.parametrize("before, after, second, ranges", [c[1:] for c in RESTARTS],
                         ids=[c[0] for c in RESTARTS])
def test_a_mismatch_starts_again_from_zero(wine, service, install, installers, partial, before,
                                           after, second, ranges, request):
    name = "vorn_resume_restart_" + request.node.callspec.id.replace(" ", "_") + ".exe"
    half = end_first_run_at_half(wine, service, install, installers, name, **before)
    serve(service, name, installers[second], **after)
    result = run_browser_job(install)
    assert result.returncode == R.OK, (result.stderr, service.requests())
    assert downloads(service, name)[3:] == [r and r.format(half=half) for r in ranges]
    saved = temp_dir(wine) / name
    assert saved.read_bytes() == installers[second].read_bytes()
    assert not any(p.exists() for p in partial)
    saved.unlink()


def test_changed_bytes_in_the_partial_file_are_refused_by_the_trust_check(
        wine, service, install, installers, partial):
    # Another program of the user rewrote the kept half and left the record
    # as it was: the record only allows the append, and the whole file
    # fails the signature check; the next run fetches everything anew.
    name = "vorn_resume_tampered.exe"
    package = installers["small"]
    half = end_first_run_at_half(wine, service, install, installers, name, etag="t-1")
    data = temp_dir(wine) / PARTIAL
    data.write_bytes(bytes(b ^ 0xFF for b in data.read_bytes()[:4096]) +
                     data.read_bytes()[4096:])
    serve(service, name, package, etag="t-1")
    result = run_browser_job(install)
    assert result.returncode == R.UNTRUSTED, result.stderr
    assert downloads(service, name)[3:] == [f"bytes={half}-"]
    assert not any(p.exists() for p in partial)
    assert not (temp_dir(wine) / name).exists()

    again = run_browser_job(install)
    assert again.returncode == R.OK, again.stderr
    assert downloads(service, name)[4:] == [None]
    assert (temp_dir(wine) / name).read_bytes() == package.read_bytes()
    (temp_dir(wine) / name).unlink()


def serve_signed(service, name: str, package, keyed_build, **control):
    """serve() with the offer's answer signed by the keyed copy's current
    key, for the package's size and SHA-256."""
    import sys
    sys.path.insert(0, str(keyed_build.parents[1] / "tools"))
    import answer_statement
    serve(service, name, package, **control)
    size, digest = answer_statement.file_size_and_sha256(package)
    answer = offer("2.0.0.1", "{origin}/ranged/" + name)
    answer["signed"] = {"key": str(keyed_build / "answer_keys" / "current.key"), "statement": {
        "product": "browser", "variant": "installer-32bit", "channel": "stable",
        "version": "2.0.0.1", "location": "{origin}/ranged/" + name, "size": size,
        "sha256": digest, "expires": int(time.time()) + 3600}}
    service.answer(browser=answer)


@pytest.mark.parametrize("tampered, code", [(False, R.OK), (True, R.UNTRUSTED)],
                         ids=["kept half as it was", "kept half changed"])
def test_a_signed_package_continued_on_the_next_run_is_hashed_with_its_kept_bytes(
        wine, service, install, installers, partial, tampered, code):
    # The keyed copy hashes the body as it is written; the half an earlier
    # run kept is read back from the file when the next run opens it. A
    # changed half (the record left as it was) is the signed answer's
    # refusal, before the trust check sees the file.
    shutil.copy2(wine.build_dir / "vorn_updater_signed.exe", install.exe)
    name = f"vorn_resume_signed_{int(tampered)}.exe"
    package = installers["small"]
    half = package.stat().st_size // 2
    serve_signed(service, name, package, wine.build_dir, etag="s-1", cut_at=half,
                 down_after_cut=True)
    assert run_browser_job(install).returncode == R.DOWNLOAD_FAILED
    data = temp_dir(wine) / PARTIAL
    assert data.stat().st_size == half
    if tampered:
        kept = bytearray(data.read_bytes())
        kept[half // 2] ^= 0x01
        data.write_bytes(bytes(kept))
    serve_signed(service, name, package, wine.build_dir, etag="s-1")
    result = run_browser_job(install)
    assert result.returncode == code, (result.stderr, install.log_lines())
    assert downloads(service, name)[3:] == [f"bytes={half}-"]
    refusals = [line for line in install.log_lines() if "refused" in line]
    saved = temp_dir(wine) / name
    if tampered:
        assert len(refusals) == 1 and refusals[0].endswith(
            "package refused: not the signed size and SHA-256"), install.log_lines()
        assert not saved.exists()
        assert install.installer_record() == {}
    else:
        assert refusals == [], install.log_lines()
        assert saved.read_bytes() == package.read_bytes()
        assert install.installer_record(), "the package did not run"
    assert not any(p.exists() for p in partial)
    saved.unlink(missing_ok=True)
