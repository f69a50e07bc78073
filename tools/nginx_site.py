#!/usr/bin/python3
"""Runs Debian's nginx as a private process around a server configuration made by tools/release_kit.py (tests, demo, benchmark)."""
# Usage:
#   nginx_site.py check --conf SERVER.conf --dir RUNDIR    nginx -t on it
#   nginx_site.py start --conf SERVER.conf --dir RUNDIR [--workers N] [--no-access-log]
#   nginx_site.py stop --dir RUNDIR
#   nginx_site.py check-site [--user USER --group GROUP] SITE
#       whether nginx's workers (default nobody/nogroup when run as root, else
#       this user) can read every file of SITE; says why not, exit 1
# RUNDIR receives nginx.conf (the http {} around SERVER.conf), the pid file,
# error.log, access.log (one line per request: method, URI, status, bytes,
# offered version) and nginx's temporary folders. Nothing outside RUNDIR is
# written, and only the nginx started with RUNDIR is ended by "stop".
import argparse
import grp
import os
import pwd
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
WORKER_USER, WORKER_GROUP = "nobody", "nogroup"
ACCESS_FORMAT = ("'$request_method $request_uri $status $body_bytes_sent "
                 "$sent_http_vorn_version $sent_http_vorn_flash_version'")


def main_config(server_conf: Path, run_dir: Path, workers: int, access_log: bool,
                resume: bool = True, real_ip: bool = False) -> str:
    temp = run_dir / "temp"
    lines = [f"worker_processes {workers};", f"pid {run_dir / 'nginx.pid'};",
             f"error_log {run_dir / 'error.log'} warn;"]
    if can_switch_to(WORKER_USER, WORKER_GROUP):
        lines.append(f"user {WORKER_USER} {WORKER_GROUP};")
    elif os.geteuid() == 0:
        # Root of a user namespace that maps no other user: nginx started as
        # root would still hand its workers to nobody, so they stay root
        # (this namespace's, the invoking user outside).
        lines.append(f"user {pwd.getpwuid(0).pw_name} {grp.getgrgid(os.getegid()).gr_name};")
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


def _mapped(ids_file: str, number: int) -> bool:
    """Whether `number` is an id of this user namespace (a line of
    /proc/self/uid_map or gid_map: inside, outside, count)."""
    try:
        rows = Path(ids_file).read_text().split("\n")
    except OSError:
        return True  # no user namespaces: every id is the machine's own
    for row in rows:
        fields = row.split()
        if len(fields) == 3 and int(fields[0]) <= number < int(fields[0]) + int(fields[2]):
            return True
    return False


def can_switch_to(user: str, group: str) -> bool:
    """Whether this process may hand work to `user`: it is root, and the user
    and group exist in its user namespace. Root of a user namespace that maps
    only itself (unshare --map-root-user) cannot: nginx's "user" directive,
    or squid's effective user, would fail there."""
    if os.geteuid() != 0:
        return False
    try:
        uid, gid = pwd.getpwnam(user).pw_uid, grp.getgrnam(group).gr_gid
    except KeyError:
        return False
    return _mapped("/proc/self/uid_map", uid) and _mapped("/proc/self/gid_map", gid)


def unreadable_for(site: Path, user: str = WORKER_USER, group: str = WORKER_GROUP) -> "str | None":
    """Why nginx's workers could not serve every file of `site`, None when
    they can: the first folder on the way that they cannot search, or the
    first file or folder below it that they cannot read. The workers are
    `user` when this process can hand work to it (nginx started by root),
    otherwise this process's own user; root checks as that user for real (a
    child process that has become it), so modes, owners and ACLs all count."""
    site = Path(site).resolve()
    try:
        pwd.getpwnam(user), grp.getgrnam(group)
    except KeyError:
        return f"there is no user {user} with group {group} to check as"
    if not can_switch_to(user, group):
        return _first_unreadable(site)
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:  # the child only checks and reports; exit 0 once it has
        code = 3
        try:
            os.close(reader)
            os.setgroups([])
            os.setgid(grp.getgrnam(group).gr_gid)
            os.setuid(pwd.getpwnam(user).pw_uid)
            os.write(writer, (_first_unreadable(site) or "").encode())
            code = 0
        finally:
            os._exit(code)
    os.close(writer)
    with os.fdopen(reader, "rb") as pipe:
        answer = pipe.read().decode()
    _, status = os.waitpid(child, 0)
    if status != 0:
        return f"could not check as user {user}"
    return f"{answer} (as user {user})" if answer else None


def _first_unreadable(site: Path) -> "str | None":
    for folder in reversed(site.parents):
        if not os.access(folder, os.X_OK):
            return f"cannot enter {folder}"
    if not site.is_dir() or not os.access(site, os.R_OK | os.X_OK):
        return f"cannot read the folder {site}"
    for root, dirs, files in os.walk(site):
        for name in dirs:
            if not os.access(Path(root) / name, os.R_OK | os.X_OK):
                return f"cannot read the folder {Path(root) / name}"
        for name in files:
            if not os.access(Path(root) / name, os.R_OK):
                return f"cannot read {Path(root) / name}"
    return None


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
    parser.add_argument("command", choices=["check", "start", "stop", "check-site", "watch"])
    parser.add_argument("site", nargs="?", help="check-site: the site folder")
    parser.add_argument("--user", default=WORKER_USER, help="check-site: the workers' user")
    parser.add_argument("--group", default=WORKER_GROUP, help="check-site: the workers' group")
    parser.add_argument("--conf", help="the server configuration (nginx/vorn-update.conf)")
    parser.add_argument("--dir", help="run folder (check, start, stop)")
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--no-access-log", action="store_true")
    parser.add_argument("--owner", help=argparse.SUPPRESS)
    parser.add_argument("--master", type=int, help=argparse.SUPPRESS)
    options = parser.parse_intermixed_args()
    if options.command == "check-site":
        if not options.site:
            parser.error("check-site needs the site folder")
        if os.geteuid() != 0 and options.user != pwd.getpwuid(os.geteuid()).pw_name \
                and options.user != WORKER_USER:
            parser.error("check-site --user: only root can check as another user")
        reason = unreadable_for(Path(options.site), options.user, options.group)
        print(f"nginx_site: {options.site}: " + (reason or "readable by the workers"))
        return 1 if reason else 0
    if not options.dir:
        parser.error(f"{options.command} needs --dir")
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
