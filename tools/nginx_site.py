#!/usr/bin/python3
"""Runs Debian's nginx as a private process around a server configuration made by tools/release_kit.py (tests, demo, benchmark)."""
# Usage:
#   nginx_site.py check --conf SERVER.conf --dir RUNDIR    nginx -t on it
#   nginx_site.py start --conf SERVER.conf --dir RUNDIR [--workers N] [--no-access-log]
#   nginx_site.py stop --dir RUNDIR
# RUNDIR receives nginx.conf (the http {} around SERVER.conf), the pid file,
# error.log, access.log (one line per request: method, URI, status, bytes,
# offered version) and nginx's temporary folders. Nothing outside RUNDIR is
# written, and only the nginx started with RUNDIR is ended by "stop".
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

NGINX = "/usr/sbin/nginx"
# The workers' user when nginx is started as root, as a packaged nginx runs
# them (Debian's runs www-data): the site must be readable by it.
WORKER_USER = "nobody nogroup"
ACCESS_FORMAT = ("'$request_method $request_uri $status $body_bytes_sent "
                 "$sent_http_vorn_version $sent_http_vorn_flash_version'")


def main_config(server_conf: Path, run_dir: Path, workers: int, access_log: bool,
                resume: bool = True, real_ip: bool = False) -> str:
    temp = run_dir / "temp"
    lines = [f"worker_processes {workers};", f"pid {run_dir / 'nginx.pid'};",
             f"error_log {run_dir / 'error.log'} warn;"]
    if os.geteuid() == 0:
        lines.append(f"user {WORKER_USER};")
    lines += ["events {", "    worker_connections 4096;", "}", "http {"]
    if real_ip:
        # Clients on loopback stand for others through X-Forwarded-For, as a
        # load balancer in front passes them (tests of address-keyed offers).
        lines += ["    set_real_ip_from 127.0.0.0/8;", "    real_ip_header X-Forwarded-For;"]
    for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
        lines.append(f"    {kind}_temp_path {temp / kind};")
    if access_log:
        lines.append(f"    log_format vorn {ACCESS_FORMAT};")
        lines.append(f"    access_log {run_dir / 'access.log'} vorn;")
    else:
        lines.append("    access_log off;")
    if not resume:
        # Every connection a full TLS handshake, as a new updater process
        # makes it (a benchmark setting).
        lines += ["    ssl_session_tickets off;", "    ssl_session_cache off;"]
    lines += [f"    include {server_conf.resolve()};", "}"]
    return "\n".join(lines) + "\n"


def write_config(server_conf: Path, run_dir: Path, workers: int = 1,
                 access_log: bool = True, resume: bool = True, real_ip: bool = False) -> Path:
    (run_dir / "temp").mkdir(parents=True, exist_ok=True)
    conf = run_dir / "nginx.conf"
    conf.write_text(main_config(server_conf, run_dir, workers, access_log, resume, real_ip))
    return conf


def readable_folder(prefix: str = "vorn-site.") -> Path:
    """A new folder the workers' user can read (a site copied there is
    served as a deployment serves it); the caller removes it."""
    folder = Path(tempfile.mkdtemp(prefix=prefix))
    folder.chmod(0o755)
    return folder


def deploy(site: Path, site_root: Path) -> None:
    """Copies a release's site/ folder to where its configuration serves it
    from (the kit's --site-root), as the README's deployment does."""
    shutil.copytree(site, site_root, dirs_exist_ok=True)


def nginx(run_dir: Path, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run([NGINX, "-p", str(run_dir), "-e", str(run_dir / "error.log"),
                           "-c", str(run_dir / "nginx.conf"), *args],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)


def check(server_conf: Path, run_dir: Path) -> subprocess.CompletedProcess:
    """nginx -t on the server configuration inside the private main configuration."""
    write_config(server_conf, run_dir)
    return nginx(run_dir, "-t")


def start(server_conf: Path, run_dir: Path, workers: int = 1, access_log: bool = True,
          resume: bool = True, real_ip: bool = False, owner: "int | None" = -1) -> int:
    """Starts nginx (it daemonises itself) and returns its master's pid once it listens.

    nginx outlives whoever started it, so a caller killed before its stop()
    would leave it holding the ports. Unless `owner` is None, a watcher ends
    this nginx once the owner process (by default the caller's) is gone."""
    write_config(server_conf, run_dir, workers, access_log, resume, real_ip)
    pid_file = run_dir / "nginx.pid"
    pid_file.unlink(missing_ok=True)
    result = nginx(run_dir)
    if result.returncode != 0:
        raise RuntimeError(f"nginx did not start: {result.stderr.strip()}")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if pid_file.is_file() and pid_file.read_text().strip():
            master = int(pid_file.read_text())
            if owner is not None:
                start_watcher(os.getpid() if owner == -1 else owner, master, run_dir)
            return master
        time.sleep(0.02)
    raise RuntimeError("nginx wrote no pid file within 10 s")


def _started(pid: int) -> "str | None":
    """The process's start time (field 22 of /proc/PID/stat), None once it
    is gone: with the pid, it tells a process from a later one of the same id."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2:].split()[19]


def _is_master(pid: int, run_dir: Path) -> bool:
    """Whether pid is still the nginx master started with run_dir (its
    title keeps the command line)."""
    try:
        title = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return False
    return "nginx" in title and str(run_dir) in title


def start_watcher(owner: int, master: int, run_dir: Path) -> None:
    subprocess.Popen([sys.executable, str(Path(__file__).resolve()), "watch", "--dir", str(run_dir),
                      "--owner", f"{owner}:{_started(owner)}", "--master", str(master)],
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True)


def watch(owner: str, master: int, run_dir: Path) -> None:
    """Waits until the owner ("pid:start time") or the master has gone; in the
    first case ends the master, if it is still this run folder's nginx."""
    owner_pid, owner_started = owner.split(":", 1)
    while _is_master(master, run_dir):
        if _started(int(owner_pid)) != owner_started:
            os.kill(master, signal.SIGTERM)
            return
        time.sleep(0.5)


def stop(run_dir: Path) -> None:
    """Ends the nginx started with run_dir (a fast shutdown) and waits for it."""
    pid_file = run_dir / "nginx.pid"
    try:
        pid = int(pid_file.read_text())
    except (OSError, ValueError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.02)


def reload(run_dir: Path) -> subprocess.CompletedProcess:
    """nginx -s reload: the master checks the configuration again and, if it
    is good, new workers take over; the old ones finish their requests."""
    return nginx(run_dir, "-s", "reload")


def access_lines(run_dir: Path, until=lambda lines: True, timeout: float = 10) -> list:
    """The access log's lines once until(lines) holds, or as they are when
    `timeout` seconds have passed. nginx writes a request's line after it
    has sent the response, so a client that has its answer may read the log
    before its line is there: wait for what is expected instead of reading
    once. After stop() has returned, every answered request is logged."""
    log = run_dir / "access.log"
    deadline = time.monotonic() + timeout
    while True:
        lines = log.read_text().splitlines() if log.is_file() else []
        if until(lines) or time.monotonic() >= deadline:
            return lines
        time.sleep(0.02)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("command", choices=["check", "start", "stop", "watch"])
    parser.add_argument("--conf", help="the server configuration (nginx/vorn-update.conf)")
    parser.add_argument("--dir", required=True, help="run folder")
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--no-access-log", action="store_true")
    parser.add_argument("--owner", help=argparse.SUPPRESS)
    parser.add_argument("--master", type=int, help=argparse.SUPPRESS)
    options = parser.parse_args()
    run_dir = Path(options.dir).resolve()
    if options.command == "watch":
        watch(options.owner, options.master, Path(options.dir))
        return 0
    if options.command != "stop" and not options.conf:
        parser.error("check and start need --conf")
    if options.command == "check":
        result = check(Path(options.conf), run_dir)
        sys.stderr.write(result.stderr)
        return result.returncode
    if options.command == "start":
        try:
            # Left running on purpose: "stop" ends it.
            print(start(Path(options.conf), run_dir, options.workers, not options.no_access_log,
                        owner=None))
        except RuntimeError as error:
            print(f"nginx_site: {error}", file=sys.stderr)
            return 1
        return 0
    stop(run_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
