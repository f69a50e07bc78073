"""A package's URL as the release kit composes it from `package_url`: one
slash between the base and the file name, whether or not the description's
base ends in one."""

import sys
from pathlib import Path

import pytest
from conftest import TOOLS

sys.path.insert(0, str(TOOLS))
from kit.description import Entry, Release, check_package_url  # noqa: E402


@pytest.mark.parametrize("base", ["https://127.0.0.1/packages", "https://127.0.0.1/packages/",
                                  "https://127.0.0.1:8443/a/b/"])
def test_a_package_url_has_one_slash_before_its_file_name(base):
    entry = Entry("browser", "1.1.0.0", "portable", "64bit", "stable", Path("unused"))
    url = Release(check_package_url(base), 604800, [entry]).url_of(entry)
    assert url == base.rstrip("/") + "/" + entry.file_name
    assert "//" not in url[len("https://"):]
