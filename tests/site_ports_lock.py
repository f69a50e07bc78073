#!/usr/bin/python3
"""Runs a command while holding the machine-wide lock of the update-site
ports 127.0.0.1:443 and 127.0.0.2:443, the lock the end-to-end tests of
every build tree take for each test (tests/e2e/conftest.py,
update_site_ports).

Usage: site_ports_lock.py COMMAND [ARGUMENT...]

The lock is taken here, on the Unix side, for the whole command: a Windows
program cannot wait for it under Wine, whose waiting LockFileEx does not
see the lock released by a Unix process. The command replaces this
process and keeps the lock (a POSIX lock belongs to the process and
survives exec), so it ends with the command, however the command ends."""

import fcntl
import os
import sys

# The machine's ports, the lock of every build tree; a test run in a
# network namespace of its own (tools/test.sh) names a lock of its own.
DEFAULT_LOCK = "/tmp/vorn-update-site-ports.lock"


def lock_path() -> str:
    """The lock file: VORN_SITE_PORTS_LOCK, else the machine-wide one. The
    end-to-end tests (conftest.py) and worker_win_test read the same."""
    return os.environ.get("VORN_SITE_PORTS_LOCK") or DEFAULT_LOCK


def open_lock(path: str) -> int:
    """A descriptor open for writing (a POSIX write lock needs one). The
    machine-wide file is shared by every user who runs the tests: whoever
    makes it first makes it writable by all."""
    try:
        return os.open(path, os.O_RDWR)
    except FileNotFoundError:
        pass
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o666)
    except FileExistsError:  # made meanwhile by another run
        return os.open(path, os.O_RDWR)
    os.fchmod(fd, 0o666)
    return fd


def main() -> None:
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        sys.exit(0 if len(sys.argv) >= 2 else 2)
    fd = open_lock(lock_path())
    fcntl.lockf(fd, fcntl.LOCK_EX)
    os.set_inheritable(fd, True)
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
