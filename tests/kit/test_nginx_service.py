"""The generated nginx configuration, served by Debian's nginx on loopback
with TLS from the test authority, answering the updater's checks exactly as
the jobs read them and serving the packages with their length."""

import hashlib
import http.client
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import time
from pathlib import Path

import pytest
from conftest import free_port, full_release, nginx_site, run_kit


def serve_release(folder, release, identities, tls, real_ip=False):
    """Makes the release with a listener on a free loopback port, copies its
    site to a folder of its own as a deployment does, checks the
    configuration with nginx -t and starts nginx on it (its workers as an
    unprivileged user when the tests run as root, as a packaged nginx)."""
    port = free_port()
    out = folder / "release"
    site_root = nginx_site.readable_folder() / "site"
    result = run_kit(release, out, "--cert", str(identities.cert), "--key", str(identities.key),
                     extra=("--listen", f"127.0.0.1:{port}", "--server-name", "127.0.0.1",
                            "--tls-cert", str(tls / "server.pem"),
                            "--tls-key", str(tls / "server.key"), "--site-root", str(site_root)))
    assert result.returncode == 0, result.stderr
    nginx_site.deploy(out / "site", site_root)
    conf = out / "nginx" / "vorn-update.conf"
    checked = nginx_site.check(conf, folder / "check")
    assert checked.returncode == 0, checked.stderr
    assert "test is successful" in checked.stderr
    run_dir = folder / "run"
    nginx_site.start(conf, run_dir, real_ip=real_ip)
    context = ssl.create_default_context(cafile=str(tls / "ca.pem"))
    return {"port": port, "context": context, "out": out, "run_dir": run_dir,
            "site_root": site_root}


def end_service(served):
    nginx_site.stop(served["run_dir"])
    shutil.rmtree(served["site_root"].parent, ignore_errors=True)


@pytest.fixture(scope="module")
def service(tmp_path_factory, dist, identities, tls):
    served = serve_release(tmp_path_factory.mktemp("service"),
                           full_release(dist, "https://127.0.0.1/packages"), identities, tls)
    yield served
    end_service(served)


def get(service, target, method="GET", headers=None):
    connection = http.client.HTTPSConnection("127.0.0.1", service["port"],
                                             context=service["context"], timeout=10)
    connection.request(method, target, headers={"Accept": "*/*", **(headers or {})})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


PACKAGES = "https://127.0.0.1/packages/"
# (browser query as the updater builds it, offered version, package file)
BROWSER_CHECKS = [
    ("switches&lang=de&version=1.0.0.0", "1.1.0.0",
     "vorn-browser-1.1.0.0-installer-32bit-stable.exe"),
    ("switches&64bit&qx-check-update&version=1.0.0.0", "1.1.0.0",
     "vorn-browser-1.1.0.0-installer-64bit-stable.exe"),
    ("switches&portable&version=1.0.0.0", "1.1.0.0",
     "vorn-browser-1.1.0.0-portable-32bit-stable.exe"),
    ("switches&64bit&lang=de&portable&qx-check-update&version=1.0.0.0", "1.1.0.0",
     "vorn-browser-1.1.0.0-portable-64bit-stable.exe"),
    # Testing channel: its own build where it has one, else the stable one.
    ("switches&64bit&portable&qx-testing-update&version=1.1.0.0", "1.2.0.0",
     "vorn-browser-1.2.0.0-portable-64bit-testing.exe"),
    ("switches&64bit&qx-testing-update&version=1.0.0.0", "1.1.0.0",
     "vorn-browser-1.1.0.0-installer-64bit-stable.exe"),
    # A switch with a value still counts as given; names only match whole.
    ("switches&64bit=1&portable=yes&version=1.0.0.0", "1.1.0.0",
     "vorn-browser-1.1.0.0-portable-64bit-stable.exe"),
    ("switches&not-portable&x64bit&lang=portable&version=1.0.0.0", "1.1.0.0",
     "vorn-browser-1.1.0.0-installer-32bit-stable.exe"),
    ("switches", "1.1.0.0", "vorn-browser-1.1.0.0-installer-32bit-stable.exe"),
]
FLASH_CHECKS = [
    ("switches&pepper-version=32.0.0.400", "32.0.0.466",
     "pepper-flash-32.0.0.466-32bit-stable.exe"),
    ("switches&pepper-version=32.0.0.400&64bit&qx-check-update", "32.0.0.466",
     "pepper-flash-32.0.0.466-64bit-stable.exe"),
    ("switches&pepper-version=32.0.0.400&qx-testing-update", "32.0.0.470",
     "pepper-flash-32.0.0.470-32bit-testing.exe"),
    ("switches&pepper-version=32.0.0.400&64bit&qx-check-update&qx-testing-update",
     "32.0.0.470", "pepper-flash-32.0.0.470-64bit-testing.exe"),
]


CHECKS = [("/update.php", "Vorn", "Vorn-Flash", *case) for case in BROWSER_CHECKS] + \
    [("/update_pepper.php", "Vorn-Flash", "Vorn", *case) for case in FLASH_CHECKS]


@pytest.mark.parametrize("path,header,other,query,version,package", CHECKS)
def test_check_answers_by_variant(service, path, header, other, query, version, package):
    response, body = get(service, f"{path}?{query}")
    assert response.status == 200
    assert response.getheader(f"{header}-Version") == version
    assert response.getheader(f"{header}-Location") == PACKAGES + package
    assert response.getheader(f"{other}-Version") is None and body == b""


def test_variants_without_a_build_are_offered_nothing(tmp_path, dist, identities, tls):
    release = {"package_url": "https://127.0.0.1/dl",
               "channels": {"testing": {"browser": {
                   "version": "1.2.0.0", "portable": {"64bit": str(dist / "portable64")}}}}}
    served = serve_release(tmp_path, release, identities, tls)
    try:
        response, _ = get(served, "/update.php?switches&64bit&portable&qx-testing-update")
        assert response.getheader("Vorn-Version") == "1.2.0.0"
        for query in ("switches&64bit&portable&version=1.0.0.0",
                      "switches&portable&qx-testing-update&version=1.0.0.0",
                      "switches&64bit&qx-testing-update&version=1.0.0.0"):
            response, _ = get(served, "/update.php?" + query)
            assert response.status == 200, query
            assert response.getheader("Vorn-Version") is None, query
            assert response.getheader("Vorn-Location") is None, query
        response, _ = get(served, "/update_pepper.php?switches&pepper-version=1&qx-testing-update")
        assert response.status == 200 and response.getheader("Vorn-Flash-Version") is None
    finally:
        end_service(served)


def test_packages_are_served_with_their_length(service):
    manifest = json.loads((service["out"] / "manifest.json").read_text())
    for package in manifest["packages"]:
        response, body = get(service, "/packages/" + package["file"])
        assert response.status == 200, package["file"]
        assert int(response.getheader("Content-Length")) == package["size"]
        assert response.getheader("Transfer-Encoding") is None
        assert hashlib.sha256(body).hexdigest() == package["sha256"]


@pytest.mark.parametrize("target,method,status", [
    ("/update.php?switches", "POST", 403),
    ("/packages/../manifest.json", "GET", 404),
    ("/packages/../../manifest.json", "GET", 400),
    ("/packages/no-such.exe", "GET", 404),
    ("/manifest.json", "GET", 404),
    ("/nginx/vorn-update.conf", "GET", 404),
])
def test_nothing_else_is_served(service, target, method, status):
    response, _ = get(service, target, method)
    assert response.status == status
    assert response.getheader("Vorn-Version") is None


def test_access_log_records_each_check(service):
    query = "/update_pepper.php?switches&pepper-version=32.0.0.466&64bit"  # no other test's
    get(service, query)
    # nginx logs a request after it has answered it: wait for the line.
    logged = lambda lines: [line for line in lines if line.startswith(f"GET {query} ")]
    lines = logged(nginx_site.access_lines(service["run_dir"], logged))
    assert len(lines) == 1 and lines[0].startswith(f"GET {query} 200 0 "), lines


# Conditions a cache in front may add to a check; the answer stays the
# same 200 with its version headers (nginx would answer 304 or 412 itself).
CONDITIONS = [{"If-None-Match": "*"}, {"If-None-Match": '"abc"'}, {"If-Match": '"abc"'},
              {"If-Match": "*"}, {"If-Unmodified-Since": "Mon, 01 Jan 1990 00:00:00 GMT"},
              {"If-Modified-Since": "Fri, 01 Jan 2100 00:00:00 GMT"},
              {"If-None-Match": "*", "If-Match": '"abc"'}]


@pytest.mark.parametrize("conditions", CONDITIONS, ids=lambda c: ",".join(f"{k}={v}" for k, v in c.items()))
@pytest.mark.parametrize("path,header,query,version,package", [
    ("/update.php", "Vorn", *BROWSER_CHECKS[3]), ("/update_pepper.php", "Vorn-Flash", *FLASH_CHECKS[3])])
def test_conditional_checks_get_the_same_answer(service, conditions, path, header, query,
                                                version, package):
    response, body = get(service, f"{path}?{query}", headers=conditions)
    assert response.status == 200 and body == b""
    assert response.getheader(f"{header}-Version") == version
    assert response.getheader(f"{header}-Location") == PACKAGES + package
    assert response.getheader("Cache-Control") == "max-age=300"


@pytest.mark.parametrize("version,accepted", [
    (ssl.TLSVersion.TLSv1, False), (ssl.TLSVersion.TLSv1_1, False),
    (ssl.TLSVersion.TLSv1_2, True), (ssl.TLSVersion.TLSv1_3, True)])
def test_tls_versions(service, tls, version, accepted):
    # The client offers the one version, at the lowest security level so
    # that it is the server that refuses the old ones.
    context = ssl.create_default_context(cafile=str(tls / "ca.pem"))
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.minimum_version = context.maximum_version = version
    connection = http.client.HTTPSConnection("127.0.0.1", service["port"], context=context,
                                             timeout=10)
    try:
        connection.request("GET", "/update.php?switches")
        assert accepted and connection.getresponse().status == 200
    except ssl.SSLError as error:
        assert not accepted, error
    finally:
        connection.close()


# Started through nginx_site by a process that is then killed (no finally
# of it runs, as when a test run times out).
STARTER = """
import sys, time
sys.path.insert(0, sys.argv[1])
import nginx_site
from pathlib import Path
print(nginx_site.start(Path(sys.argv[2]), Path(sys.argv[3])), flush=True)
time.sleep(600)
"""


def test_nginx_ends_when_the_process_that_started_it_is_killed(tmp_path):
    conf = tmp_path / "server.conf"
    conf.write_text(f"server {{ listen 127.0.0.1:{free_port()}; return 204; }}\n")
    starter = subprocess.Popen([sys.executable, "-c", STARTER, str(Path(nginx_site.__file__).parent),
                                str(conf), str(tmp_path / "run")],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    master = int(starter.stdout.readline())
    assert Path(f"/proc/{master}").exists()
    os.kill(starter.pid, signal.SIGKILL)
    starter.wait()
    end = time.monotonic() + 20
    while Path(f"/proc/{master}").exists() and time.monotonic() < end:
        time.sleep(0.05)
    ended = not Path(f"/proc/{master}").exists()
    if not ended:
        os.kill(master, signal.SIGTERM)
    assert ended, "nginx outlived the process that started it"


# What the workers may read: (folder mode, file mode, the reason's start or
# None). Whether a private folder of the test's own is readable depends on
# who the workers are: nobody when root starts nginx, this user otherwise.
SWITCHES = nginx_site.can_switch_to(nginx_site.WORKER_USER, nginx_site.WORKER_GROUP)
READABLE_CASES = [
    (0o755, 0o644, None),
    (0o700, 0o644, "cannot enter" if SWITCHES else None),
    (0o755, 0o600, "cannot read" if SWITCHES else None),
    (0o755, 0o000, "cannot read" if SWITCHES or os.geteuid() != 0 else None),
    (0o711, 0o644, "cannot read the folder" if SWITCHES else None),
]


@pytest.mark.parametrize("folder_mode,file_mode,reason", READABLE_CASES)
def test_site_readability_is_checked_as_the_workers(tmp_path, folder_mode, file_mode, reason):
    place = nginx_site.readable_folder()
    try:
        private = place / "private"
        site = private / "site"
        (site / "packages").mkdir(parents=True)
        package = site / "packages" / "p.exe"
        package.write_bytes(b"MZ")
        package.chmod(file_mode)
        private.chmod(0o755)
        site.chmod(0o755)
        (private if folder_mode != 0o711 else site).chmod(folder_mode)
        found = nginx_site.unreadable_for(site)
        if reason is None:
            assert found is None
        else:
            assert found is not None and found.startswith(reason), found
        checked = subprocess.run([sys.executable, str(Path(nginx_site.__file__)), "check-site",
                                  str(site)], capture_output=True, text=True)
        assert checked.returncode == (0 if reason is None else 1), checked.stdout
    finally:
        for path in place.rglob("*"):
            if path.is_dir():
                path.chmod(0o755)
        shutil.rmtree(place)
