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

# The same file as SITE_PORTS_LOCK of tests/e2e/conftest.py.
LOCK = "/tmp/vorn-update-site-ports.lock"


def main() -> None:
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    fd = os.open(LOCK, os.O_RDWR | os.O_CREAT, 0o666)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    os.set_inheritable(fd, True)
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
