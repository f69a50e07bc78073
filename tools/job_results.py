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


if __name__ == "__main__":
    import sys
    if sys.argv[1:] not in ([], ["-h"], ["--help"]):
        sys.exit("usage: job_results.py [--help]")
    if sys.argv[1:]:
        print("usage: job_results.py\n\nPrints every job result and exit code of the updater "
              "with its names, as read from the C++ headers.\n\n" + __doc__)
        sys.exit(0)
    for number in sorted(set(vars(R).values())):
        print(f"{number:3} {' / '.join(R.name_of(number))}")
