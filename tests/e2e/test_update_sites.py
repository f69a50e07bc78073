"""The choice of the update site: one probe of the preferred site only,
against real listeners on the test build's sites (127.0.0.1:443 primary,
127.0.0.2:443 mirror). startup_select_site exits with 10 + the index.

Measured on Wine 8: InternetCheckConnectionW(url, FLAG_ICC_FORCE_CONNECTION)
makes one plain TCP connection to the URL's host on its port (443 for an
https URL without a port), sends nothing and closes it at once: no TLS
handshake, so an accepting socket is a reachable site. A refused connection
is a failed probe. (Windows documents only that a connection is attempted.)
"""

import pytest

# Every probe goes to an update site port: see update_site_ports.
pytestmark = pytest.mark.usefixtures("update_site_ports")


@pytest.mark.parametrize("lang, listening, chosen, probed", [
    # zh-CN prefers the mirror: reachable, it is used and only it is probed.
    ("zh-CN", {"127.0.0.1", "127.0.0.2"}, 1, "127.0.0.2"),
    ("ZH-cn", {"127.0.0.2"}, 1, "127.0.0.2"),
    # Mirror unreachable: the primary, without probing it.
    ("zh-CN", {"127.0.0.1"}, 0, None),
    # Every other language prefers the primary.
    ("en", {"127.0.0.1", "127.0.0.2"}, 0, "127.0.0.1"),
    ("zh-TW", {"127.0.0.1"}, 0, "127.0.0.1"),
    # Primary unreachable: the mirror, without probing it.
    ("de", {"127.0.0.2"}, 1, None),
    ("", {"127.0.0.2"}, 1, None),
])
def test_one_probe_of_the_preferred_site(wine, site_listeners, lang, listening, chosen, probed):
    listeners = {address: site_listeners(address) for address in sorted(listening)}
    result = wine.run("startup_select_site.exe", lang)
    assert result.returncode == 10 + chosen, result.stderr
    for address, listener in listeners.items():
        expected = 1 if address == probed else 0
        assert listener.count() == expected, f"connections to {address}, lang {lang!r}"


def test_the_probe_is_a_bare_tcp_connection(wine, site_listeners):
    primary = site_listeners("127.0.0.1")
    assert wine.run("startup_select_site.exe", "en").returncode == 10
    assert primary.count() == 1
    # The client closed without sending a byte (b"" is an orderly close).
    assert primary.connections[0][1] == b""
