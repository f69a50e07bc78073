"""The harness itself: Wine starts the shipped program and its exit code
comes through; a program the harness ends leaves nothing behind."""

import socket

import pytest

from conftest import VisibleRun
from job_results import R


def test_updater_starts_and_reports_its_exit_code(wine, update_site_ports):
    # Every run of the test build probes an update-site port: hold the lock.
    result = wine.run("vorn_updater.exe")
    assert result.returncode == R.UP_TO_DATE, result.stderr


def test_a_program_the_harness_ends_takes_its_windows_processes_along(wine, update_site_ports,
                                                                      tmp_path):
    # What the harness kills is winerun.exe; the Windows program it runs
    # (here one that owns the updater's singleton, as a hung updater would)
    # must end with it, or every later updater would end as already running.
    release = tmp_path / "release"
    holder = wine.start("hold_mutex.exe", wine.windows_path(release), "60000")
    try:
        assert holder.stdout.readline().strip() == b"held", holder.stderr.read()
        wine.end(holder)
        result = wine.run("vorn_updater.exe")
        assert result.returncode == R.UP_TO_DATE, (R.name_of(result.returncode), result.stderr)
    finally:
        release.write_text("")


def test_a_site_listener_counts_every_connection_made(site_listeners):
    # Connections the accept loop has not taken yet count too: here each
    # one keeps the loop reading for a while, as a client that sends
    # nothing does, and the count comes right after the connections.
    listener = site_listeners("127.0.0.1")
    clients = [socket.create_connection(("127.0.0.1", 443), timeout=5) for _ in range(5)]
    try:
        assert listener.count() == 5
    finally:
        for client in clients:
            client.close()


def test_a_visible_run_fails_at_once_when_its_program_ends_without_a_window(display):
    # The copy of the updater without its resources ends at once, with no
    # window: the wait for the window says so with the exit code instead of
    # waiting out its bound.
    with pytest.raises(pytest.fail.Exception, match=r"ended with 4 \(UP_TO_DATE\)"):
        with VisibleRun(display, "Check for update", "vorn_updater_no_dialog.exe",
                        "--qx-check-update", "--version=2.0"):
            pass
