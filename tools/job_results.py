#!/usr/bin/python3
"""The updater's job results and exit codes, read by name from the C++ headers that define them."""
# The numbers live once, in chrome/installer/setup/auto_update/job_result.h
# (every JobResult) and updater_notify.h (the exit codes that are not a
# job's result). This module reads their constants, so that Python says
#   from job_results import R
#   assert run.exit_code == R.UP_TO_DATE
# and a number changed in C++ changes here too. Names drop the C++ prefix
# and are upper case with underscores: kResultUpToDate -> UP_TO_DATE,
# kResultFlashUntrusted -> FLASH_UNTRUSTED, kExitWindowClosed ->
# EXIT_WINDOW_CLOSED.
import re
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
HEADERS = (
    SOURCE_DIR / "chrome/installer/setup/auto_update/job_result.h",
    SOURCE_DIR / "chrome/installer/setup/auto_update/updater_notify.h",
)

_CONSTANT = re.compile(r"^constexpr\s+(?:JobResult|int)\s+k(Result|Exit)(\w+)\s*=\s*(\w+)\s*;", re.M)


def python_name(kind, name):
    """kResultUpToDate -> UP_TO_DATE; kExitWindowClosed -> EXIT_WINDOW_CLOSED."""
    words = re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", name).upper()
    return words if kind == "Result" else "EXIT_" + words


def read_codes(headers=HEADERS):
    """{python name: number} of every result and exit constant; an alias
    (kResultDone = kResultOk) takes the number of the name it repeats."""
    codes = {}
    by_cxx = {}
    for header in headers:
        for kind, name, value in _CONSTANT.findall(header.read_text(encoding="utf-8")):
            if value.isdigit():
                number = int(value)
            else:
                if value not in by_cxx:
                    raise ValueError(f"{header.name}: k{kind}{name} = {value}: unknown constant")
                number = by_cxx[value]
            by_cxx[f"k{kind}{name}"] = number
            codes[python_name(kind, name)] = number
    return codes


class _Codes:
    def __init__(self, codes):
        self.__dict__.update(codes)

    def name_of(self, number, prefer_flash=False):
        """The names of `number` (one number may mean different things in
        the two jobs), the plug-in's first when `prefer_flash`."""
        names = [name for name, value in vars(self).items() if value == number]
        return sorted(names, key=lambda n: (n.startswith("FLASH_") != prefer_flash, n))


R = _Codes(read_codes())

# What each result means to the person watching (the demo, the README's
# table of exit codes); a number that the two jobs give different meanings
# to gets both texts.
MEANINGS = {
    "OK": "updated", "EXIT_WINDOW_CLOSED": "the window was closed while the updater worked",
    "NO_TEMP_DIR": "no temporary directory", "CHECK_FAILED": "the update check got no answer",
    "UP_TO_DATE": "up to date: nothing newer offered",
    "INSTALLER_NOT_STARTED": "the installer could not be started",
    "PORTABLE_EXTRACT_NOT_STARTED": "the portable package could not be started",
    "PORTABLE_NOT_CHROME_EXE": "not the chrome.exe of its folder",
    "PORTABLE_NO_EXE_DIR": "the updater's own folder is unknown",
    "FLASH_NO_EXE_DIR": "the updater's own folder is unknown",
    "FLASH_CHECK_FAILED": "the plug-in check got no answer",
    "FLASH_BAD_STATUS": "the plug-in check had an unexpected status",
    "FLASH_UNTRUSTED": "the plug-in package is not trusted",
    "FLASH_INSTALLER_NOT_STARTED": "the plug-in package could not be started",
    "DOWNLOAD_FILE_BUSY": "the old download could not be removed",
    "FLASH_DOWNLOAD_FILE_BUSY": "the old plug-in download could not be removed",
    "PORTABLE_NO_CHROME_EXE": "the portable package held no chrome.exe",
    "PORTABLE_STAGE_FAILED": "new_chrome.exe could not be staged",
    "PORTABLE_COPY_FAILED_RUNNING": "the unpacked files could not all be moved",
    "PORTABLE_RENAME_FAILED": "chrome.exe could not be renamed",
    "PORTABLE_COPY_FAILED": "the unpacked files could not all be moved",
    "BAD_STATUS": "the update check had an unexpected status",
    "DOWNLOAD_FAILED": "the download got no answer",
    "SAVE_FAILED": "the download could not be saved", "UNTRUSTED": "the package is not trusted",
    "CANCELLED": "cancelled", "WAIT_FAILED": "the confirmation wait failed",
    "ABORTED_BY_BROWSER": "aborted by the browser (browser job)",
    "FLASH_DOWNLOAD_FAILED": "the plug-in download got no answer",
    "FLASH_SAVE_FAILED": "the plug-in download could not be saved",
    "FLASH_ABORTED_BY_BROWSER": "the plug-in update was aborted",
    "FLASH_CANCELLED": "the plug-in update was cancelled",
    "FLASH_WAIT_FAILED": "the plug-in confirmation wait failed",
    "NO_LOCATION": "no package location offered",
    "NO_FILE_NAME": "the package URL has no file name",
    "FLASH_NO_LOCATION": "no plug-in package location offered",
    "FLASH_NO_FILE_NAME": "the plug-in URL has no file name",
    "FLASH_BAD_VERSION": "the plug-in version is not a dotted version",
    "EXIT_ALREADY_RUNNING": "another updater is running",
    "ANSWER_REFUSED": "the check's signed answer was refused (see the diagnostic log)",
    "FLASH_ANSWER_REFUSED": "the plug-in check's signed answer was refused (see the "
                            "diagnostic log)",
}


def meaning(code: int) -> str:
    """The texts of every name the updater gives `code`, browser job first."""
    texts = dict.fromkeys(MEANINGS[name] for name in R.name_of(code) if name in MEANINGS)
    return " / ".join(texts) or "unknown result"


def markdown_table() -> str:
    """The table of every exit code for the README: each number with every
    name it has and what that name means."""
    rows = ["| exit code | result | meaning |", "|---|---|---|"]
    for number in sorted(set(vars(R).values())):
        names = [n for n in R.name_of(number) if n != "DONE"]
        meanings = list(dict.fromkeys(MEANINGS[n] for n in names))
        rows.append(f"| {number} | {' / '.join(f'`{n}`' for n in names)} | "
                    f"{' / '.join(meanings)} |")
    return "\n".join(rows) + "\n"

_unnamed = sorted(set(vars(R)) - set(MEANINGS) - {"DONE"})
_unknown = sorted(set(MEANINGS) - set(vars(R)))
if _unnamed or _unknown:
    raise ValueError(f"job_results: results without a meaning {_unnamed}, meanings of no "
                     f"result {_unknown}")


if __name__ == "__main__":
    import sys
    if sys.argv[1:] not in ([], ["-h"], ["--help"], ["--markdown"]):
        sys.exit("usage: job_results.py [--markdown | --help]")
    if sys.argv[1:] == ["--markdown"]:
        print(markdown_table(), end="")
        sys.exit(0)
    if sys.argv[1:]:
        print("usage: job_results.py [--markdown]\n\nPrints every job result and exit code of "
              "the updater with its names, as read from the C++ headers; --markdown as the "
              "README's table, with their meanings.\n\n" + __doc__)
        sys.exit(0)
    for number in sorted(set(vars(R).values())):
        print(f"{number:3} {' / '.join(R.name_of(number))}")
