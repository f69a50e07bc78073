"""The harness itself: Wine starts the shipped program and its exit code
comes through."""

from job_results import R


def test_updater_starts_and_reports_its_exit_code(wine, update_site_ports):
    # Every run of the test build probes an update-site port: hold the lock.
    result = wine.run("vorn_updater.exe")
    assert result.returncode == R.UP_TO_DATE, result.stderr

