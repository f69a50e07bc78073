"""Staged rollouts as nginx serves them: a release offered to a share of
clients by their address and the previous release to the rest, measured
over 10,000 client addresses (nginx takes each from X-Forwarded-For, as
behind a load balancer); the share widened and the release halted by the
kit's rollout command and a reload, without making the packages again."""

import http.client
import ipaddress
import random
import shutil
import ssl
import subprocess
import sys
import time
from pathlib import Path

import pytest
from conftest import TOOLS, free_port, nginx_site

BROWSER = "/update.php?switches&64bit&portable&version=1.0.0.0"
PLUGIN = "/update_pepper.php?switches&64bit&pepper-version=32.0.0.400"


def clients(count, seed=7):
    generator = random.Random(seed)
    return [str(ipaddress.IPv4Address(generator.randrange(0x01000000, 0xDF000000)))
            for _ in range(count)]


def kit(*arguments):
    return subprocess.run([sys.executable, str(TOOLS / "release_kit.py"), *map(str, arguments)],
                          capture_output=True, text=True, timeout=300)


def release_of(dist, browser, plugin, browser_share=None, plugin_share=None):
    description = {"package_url": "https://127.0.0.1/packages", "channels": {"stable": {
        "browser": {"version": browser, "portable": {"64bit": str(dist / "portable64")}},
        "plugin": {"version": plugin, "64bit": str(dist / "flash64")}}}}
    stable = description["channels"]["stable"]
    if browser_share is not None:
        stable["browser"]["share"] = browser_share
    if plugin_share is not None:
        stable["plugin"]["share"] = plugin_share
    return description


@pytest.fixture(scope="module")
def staged(tmp_path_factory, dist, identities, tls):
    """Release 1.1.0.0 / 32.0.0.466 made first; then 1.2.0.0 for 25% and
    32.0.0.470 for 10%, with the first as the previous release, served."""
    import json
    from conftest import STUB
    folder = tmp_path_factory.mktemp("rollout")
    sign = ("--cert", identities.cert, "--key", identities.key, "--stub", STUB)
    first = folder / "first.json"
    first.write_text(json.dumps(release_of(dist, "1.1.0.0", "32.0.0.466")))
    made = kit("--release", first, "--out", folder / "first", *sign)
    assert made.returncode == 0, made.stderr
    port = free_port()
    site_root = nginx_site.readable_folder() / "site"
    second = folder / "second.json"
    second.write_text(json.dumps(release_of(dist, "1.2.0.0", "32.0.0.470", 25, 10)))
    made = kit("--release", second, "--out", folder / "second", "--previous", folder / "first",
               *sign, "--listen", f"127.0.0.1:{port}", "--tls-cert", tls / "server.pem",
               "--tls-key", tls / "server.key", "--site-root", site_root)
    assert made.returncode == 0, made.stderr
    out = folder / "second"
    nginx_site.deploy(out / "site", site_root)
    run_dir = folder / "run"
    nginx_site.start(out / "nginx" / "vorn-update.conf", run_dir, real_ip=True)
    context = ssl.create_default_context(cafile=str(tls / "ca.pem"))
    yield {"out": out, "port": port, "context": context, "run_dir": run_dir,
           "site_root": site_root}
    nginx_site.stop(run_dir)
    shutil.rmtree(site_root.parent, ignore_errors=True)


def offers(service, target, header, addresses):
    """{address: offered version} over one keep-alive connection."""
    connection = http.client.HTTPSConnection("127.0.0.1", service["port"],
                                             context=service["context"], timeout=10)
    seen = {}
    try:
        for address in addresses:
            connection.request("GET", target, headers={"X-Forwarded-For": address})
            response = connection.getresponse()
            response.read()
            assert response.status == 200
            seen[address] = response.getheader(header)
    finally:
        connection.close()
    return seen


def share_of(seen, version):
    return 100.0 * sum(v == version for v in seen.values()) / len(seen)


def workers(master: int) -> set:
    """The pids of the master's child processes."""
    found = set()
    for status in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = status.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == master:
            found.add(int(status.parent.name))
    return found


def rollout(service, *arguments):
    master = int((service["run_dir"] / "nginx.pid").read_text())
    old = workers(master)
    done = kit("rollout", "--out", service["out"], "--nginx-pid",
               service["run_dir"] / "nginx.pid", *arguments)
    assert done.returncode == 0, done.stderr
    # On the reload the master starts new workers and the old ones, idle,
    # end: from then on every connection meets the new configuration.
    deadline = time.monotonic() + 10
    while not workers(master) or workers(master) & old:
        assert time.monotonic() < deadline, "nginx did not reload"
        time.sleep(0.05)
    return done


def test_shares_over_ten_thousand_clients(staged):
    addresses = clients(10000)
    browser = offers(staged, BROWSER, "Vorn-Version", addresses)
    plugin = offers(staged, PLUGIN, "Vorn-Flash-Version", addresses)
    assert set(browser.values()) == {"1.1.0.0", "1.2.0.0"}
    assert set(plugin.values()) == {"32.0.0.466", "32.0.0.470"}
    measured = (share_of(browser, "1.2.0.0"), share_of(plugin, "32.0.0.470"))
    print(f"measured shares: browser {measured[0]:.2f}% (25%), plug-in {measured[1]:.2f}% (10%)")
    assert abs(measured[0] - 25) <= 2 and abs(measured[1] - 10) <= 2, measured
    # The same client gets the same answer again.
    assert offers(staged, BROWSER, "Vorn-Version", addresses[:500]) == \
        {a: browser[a] for a in addresses[:500]}


def test_both_releases_packages_are_served(staged):
    connection = http.client.HTTPSConnection("127.0.0.1", staged["port"],
                                             context=staged["context"], timeout=10)
    for name in ("vorn-browser-1.1.0.0-portable-64bit-stable.exe",
                 "vorn-browser-1.2.0.0-portable-64bit-stable.exe",
                 "pepper-flash-32.0.0.466-64bit-stable.exe"):
        connection.request("GET", "/packages/" + name)
        response = connection.getresponse()
        assert response.status == 200 and len(response.read()) > 0, name
    connection.close()


def test_widening_keeps_the_clients_and_halting_offers_the_previous_release(staged):
    addresses = clients(10000, seed=8)
    before = offers(staged, BROWSER, "Vorn-Version", addresses)
    packages = {p.name: p.stat().st_mtime_ns for p in (staged["out"] / "packages").iterdir()}
    done = rollout(staged, "--share", "browser/stable=60")
    assert "browser/stable: 60% of clients" in done.stdout
    wider = offers(staged, BROWSER, "Vorn-Version", addresses)
    measured = share_of(wider, "1.2.0.0")
    print(f"measured share after widening: {measured:.2f}% (60%)")
    assert abs(measured - 60) <= 2, measured
    assert all(wider[a] == "1.2.0.0" for a in addresses if before[a] == "1.2.0.0")
    # The plug-in's share is unchanged.
    assert abs(share_of(offers(staged, PLUGIN, "Vorn-Flash-Version", addresses),
                        "32.0.0.470") - 10) <= 2
    rollout(staged, "--halt", "browser/stable")
    halted = offers(staged, BROWSER, "Vorn-Version", addresses)
    assert set(halted.values()) == {"1.1.0.0"}
    # Nothing was made again.
    assert packages == {p.name: p.stat().st_mtime_ns
                        for p in (staged["out"] / "packages").iterdir()}
    rollout(staged, "--share", "browser/stable=25")


def test_a_share_of_100_finishes_the_rollout(staged):
    addresses = clients(2000, seed=9)
    done = rollout(staged, "--share", "browser/stable=100")
    try:
        assert "browser/stable: 100% of clients" in done.stdout
        assert set(offers(staged, BROWSER, "Vorn-Version", addresses).values()) == {"1.2.0.0"}
        # The answer is one for all again: a shared cache may keep it.
        connection = http.client.HTTPSConnection("127.0.0.1", staged["port"],
                                                 context=staged["context"], timeout=10)
        connection.request("GET", BROWSER)
        response = connection.getresponse()
        response.read()
        connection.close()
        assert response.getheader("Cache-Control") == "max-age=300"
        # The plug-in, still at 10%, is not touched.
        assert abs(share_of(offers(staged, PLUGIN, "Vorn-Flash-Version", addresses),
                            "32.0.0.470") - 10) <= 3
    finally:
        rollout(staged, "--share", "browser/stable=25")


@pytest.mark.parametrize("arguments,words", [
    (("--share", "browser/beta=5"), "expected PRODUCT/CHANNEL"),
    (("--share", "browser/stable=150"), "not a percentage from 0 to 100"),
    (("--share", "browser/stable=1.234"), "not a percentage from 0 to 100"),
    (("--share", "browser/testing=5"), "has no browser build in testing"),
    ((), "give --share"),
])
def test_rollout_refusals_change_nothing(staged, arguments, words):
    conf = staged["out"] / "nginx" / "vorn-update.conf"
    text = conf.read_text()
    done = kit("rollout", "--out", staged["out"], *arguments)
    assert done.returncode == 2 and words in done.stderr, done.stderr
    assert conf.read_text() == text


def test_a_staged_answer_is_private_to_the_client(staged, tmp_path, dist, identities):
    # A shared cache in front would hand one client's answer to all.
    connection = http.client.HTTPSConnection("127.0.0.1", staged["port"],
                                             context=staged["context"], timeout=10)
    connection.request("GET", BROWSER)
    response = connection.getresponse()
    response.read()
    assert response.getheader("Cache-Control") == "private, max-age=300"
    connection.close()
    # Without a share, the answer is the same for all and a cache may keep it.
    conf = (staged["out"].parent / "first" / "nginx" / "vorn-update.conf").read_text()
    assert 'add_header Cache-Control "max-age=300";' in conf and "private" not in conf
