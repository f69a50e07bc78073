"""The README's table of exit codes is the one the C++ constants make: a
number added, changed or given another meaning shows here until the table
is made again (tools/job_results.py --markdown)."""

import re
import subprocess
import sys
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tools"))

import job_results  # noqa: E402


def test_readme_table_is_the_generated_one():
    readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    found = re.search(r"<!-- exit codes: tools/job_results.py --markdown -->\n(.*?)"
                      r"<!-- end of exit codes -->", readme, re.S)
    assert found, "README.md has no table of exit codes"
    printed = subprocess.run([str(SOURCE_DIR / "tools" / "job_results.py"), "--markdown"],
                             capture_output=True, text=True, check=True).stdout
    assert found[1] == printed == job_results.markdown_table()


def test_every_number_of_the_headers_has_a_row():
    table = job_results.markdown_table()
    numbers = {int(row.split("|")[1]) for row in table.splitlines()[2:]}
    assert numbers == set(vars(job_results.R).values())
    assert "| 26 | `UNTRUSTED` | the package is not trusted |" in table
    assert "| 29 | `ABORTED_BY_BROWSER` / `FLASH_DOWNLOAD_FAILED` |" in table
