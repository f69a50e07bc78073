"""Signed answers: a statement for every variant the service answers, signed
with the vendor's answer key and served beside the version and location
headers; and the re-signing of the statements of a configuration with a new
expiry, without touching the packages.

The format is tools/answer_statement.py's; this module only decides what each
variant's statement says and where its header value goes."""
import dataclasses
import datetime
import itertools
import os
import re
import shlex
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import answer_statement
import nginx_site
from kit.description import Release
from kit.nginx import lines, map_source, staged, variant_keys
from kit.refusal import Refusal, say

PUBLIC_KEY_NAME = "answer-key.pub.pem"
DEFAULT_VALIDITY = "7d"
# The query switches of the maps' keys (kit.nginx.variant_keys): "testing
# portable 64-bit" digits for the browser, "testing 64-bit" for the plug-in;
# a staged channel adds a digit of its own after them.
SWITCHES = {"browser": 3, "flash": 2}
# A map of signed answers in a configuration the kit made, and its rows.
ANSWER_MAP = re.compile(r'^map "[^"\n]*" \$vorn_(?P<product>browser|flash)_answer \{\n'
                        r'(?P<body>(?:    [^\n]*\n)*)\}$', re.MULTILINE)
ANSWER_ROW = re.compile(r'^    "(?P<key>[01]+)" "(?P<value>[^"\n]*)";$', re.MULTILINE)
VALIDITY = re.compile(r"([1-9][0-9]*)([smhd]?)")
UNITS = {"": 1, "s": 1, "m": 60, "h": 3600, "d": 86400}


@dataclasses.dataclass
class AnswerKey:
    private: answer_statement.PrivateKey
    id: str


def read_answer_key(path, password_env) -> AnswerKey:
    """The answer key of --answer-key, its password from the environment
    variable --answer-password-env names (never from the command line)."""
    try:
        key = answer_statement.load_private_key(path, password_env)
    except answer_statement.AnswerError as error:
        raise Refusal(f"--answer-key: {error}")
    mode = Path(path).stat().st_mode & 0o777
    # Read without a password, the key is in the clear: whoever reads the
    # file signs answers every updater build accepts.
    if password_env is None and mode & 0o044:
        say(f"warning: --answer-key {path}: the key is not encrypted and the "
            f"file (mode {mode:04o}) is readable by others than its owner: whoever reads "
            "it signs answers the updater accepts; chmod 600 it (and keep it off the "
            "servers)")
    return AnswerKey(key, answer_statement.key_id(key))


def parse_validity(text: str) -> int:
    """Seconds from "604800", "7d", "36h", "90m" or "600s"."""
    match = VALIDITY.fullmatch(text or "")
    if not match:
        raise Refusal(f"--answer-validity {text!r}: expected a positive whole number of "
                      "seconds, or one followed by s, m, h or d (such as 7d)")
    return int(match[1]) * UNITS[match[2]]


def expiry(validity: int, now: float = None) -> int:
    return int(now if now is not None else time.time()) + validity


def served_keys(release: Release, product: str) -> list:
    """Every key the product's maps may be looked up with: each combination
    of the query's switches and of the rollout digits of its staged channels."""
    digits = SWITCHES[product] + len(staged(release, "plugin" if product == "flash" else product))
    return ["".join(k) for k in itertools.product("01", repeat=digits)]


def key_variant(product: str, key: str) -> tuple:
    """(variant, channel) of a map key."""
    key = key[:SWITCHES[product]]
    channel = "testing" if key[0] == "1" else "stable"
    bits = "64bit" if key[-1] == "1" else "32bit"
    if product == "flash":
        return bits, channel
    return ("portable-" if key[1] == "1" else "installer-") + bits, channel


def statements(release: Release, packages: dict, expires: int) -> dict:
    """{product: {map key: Statement}} for every key the maps are looked up
    with: the build that key is offered, with its package's size and SHA-256
    (`packages`: {file name: {"size", "sha256"}}), or the statement of no build. An offered stable build keeps channel=stable when
    a testing client is offered it: the updater accepts that from both."""
    browser, plugin = variant_keys(release)
    made = {}
    for product, offers in (("browser", browser), ("flash", plugin)):
        made[product] = {}
        for key in served_keys(release, product):
            variant, channel = key_variant(product, key)
            entry = offers.get(key)
            if entry is None:
                statement = answer_statement.Statement.no_build(product, variant, channel,
                                                                expires)
            else:
                package = packages[entry.file_name]
                statement = answer_statement.Statement(
                    product, variant, entry.channel, entry.version, release.url_of(entry),
                    package["size"], package["sha256"], expires)
            made[product][key] = statement
    return made


def header_values(signed: dict, key: AnswerKey) -> dict:
    return {product: {k: answer_statement.sign(key.private, s) for k, s in rows.items()}
            for product, rows in signed.items()}


def answer_maps(release: Release, values: dict) -> str:
    """The two maps of signed answers ($vorn_browser_answer and
    $vorn_flash_answer) for the configuration, keyed as the version maps are."""
    blocks = []
    for product in ("browser", "flash"):
        rows = lines('    "@{key}" "@{value}";',
                     ({"key": k, "value": v} for k, v in sorted(values[product].items())))
        source = map_source(release, "plugin" if product == "flash" else product)
        blocks.append(f'map "{source}" $vorn_{product}_answer {{\n    default "";\n'
                      f'{rows}\n}}')
    return ("# The signed answer of each variant (Vorn-Answer, Vorn-Flash-Answer), remade\n"
            "# with a new expiry by \"release_kit.py resign\".\n" + "\n".join(blocks))


def config_fields(release: Release, values: dict) -> dict:
    """The template's fields of signed answers (kit.nginx.NO_ANSWERS when unsigned)."""
    return {"answer_maps": answer_maps(release, values),
            "browser_answer_header": "        add_header Vorn-Answer $vorn_browser_answer;",
            "flash_answer_header": "        add_header Vorn-Flash-Answer $vorn_flash_answer;"}


def public_key_pem(key: AnswerKey) -> bytes:
    return answer_statement.public_key_pem(key.private.public_key())


def keys_line(key: AnswerKey, public_pem: Path) -> str:
    return (f"answer key id {key.id}: updater builds check the answers with "
            f"-DVORN_ANSWER_KEYS={public_pem}")


def until(expires: int) -> str:
    moment = datetime.datetime.fromtimestamp(expires, datetime.timezone.utc)
    return f"{moment:%Y-%m-%d %H:%M:%S} UTC (expires={expires})"


# --- re-signing ---------------------------------------------------------------


def describe(statement) -> str:
    what = f"{statement.product} {statement.variant} {statement.channel}"
    if not statement.version:
        return what + ": no build"
    return f"{what}: {statement.version} at {statement.location}, {statement.size} bytes, " \
        f"sha256 {statement.sha256}"


def resign_text(text: str, key: AnswerKey, expires: int, held: dict) -> tuple:
    """The configuration with every signed answer re-signed with `expires`,
    and the number of answers. `held` is {product: {map key: Statement}},
    what the release's records say each key is offered: a signed answer is
    renewed only when it says exactly that (its expiry aside). Every
    statement ever served is public, so one that merely verifies (an old
    answer of another release pasted in, one that long expired) is refused,
    never made valid again; so are one edited after signing (its signature
    fails) and one of another key."""
    public = key.private.public_key()
    seen = set()

    def row(match, product):
        where = f"the signed answer of {product} variant {match['key']}"
        try:
            statement = answer_statement.verify(match["value"], [public])
        except answer_statement.AnswerError as error:
            raise Refusal(f"{where} does not verify under key id {key.id}: {error}")
        record = held.get(product, {}).get(match["key"])
        if record is None or dataclasses.replace(statement, expires=0) != \
                dataclasses.replace(record, expires=0):
            raise Refusal(f"{where} says {describe(statement)!r}, which the release's records "
                          f"do not hold (they say {describe(record) if record else 'nothing'!r}"
                          "): a statement of another release, or one put in by hand, is not "
                          "signed again")
        seen.add((product, match["key"]))
        renewed = dataclasses.replace(record, expires=expires)
        return f'    "{match["key"]}" "{answer_statement.sign(key.private, renewed)}";'

    def block(match):
        product = match["product"]
        return ANSWER_ROW.sub(lambda m: row(m, product), match[0])

    renewed = ANSWER_MAP.sub(block, text)
    if not seen:
        raise Refusal("the configuration holds no signed answers (was the release made "
                      "without --answer-key?)")
    missing = sorted({(p, k) for p, rows in held.items() for k in rows} - seen)
    if missing:
        raise Refusal(f"the configuration has no signed answer of {missing[0][0]} variant "
                      f"{missing[0][1]}, which the release's records hold: it is not the "
                      "configuration of this release")
    return renewed, len(seen)


def nginx_test(conf: Path) -> None:
    """nginx -t on a server configuration, inside a private main configuration."""
    if not Path(nginx_site.NGINX).is_file():
        raise Refusal(f"{nginx_site.NGINX} is not installed: the configuration cannot be "
                      "checked with nginx -t")
    with tempfile.TemporaryDirectory(prefix="vorn-kit-nginx-check.") as run_dir:
        result = nginx_site.check(conf, Path(run_dir))
    if result.returncode != 0:
        raise Refusal("nginx -t refuses the re-signed configuration: " + result.stderr.strip())


def replace_checked(conf: Path, text: str, check=nginx_test, mode: "int | None" = None) -> None:
    """Writes `text` beside `conf`, has `check` (nginx -t) check it, and only
    then puts it in the place of `conf` in one rename: a running nginx, or one
    that (re)starts meanwhile, reads the old configuration or the new one,
    never a part of either. The new file has `mode`, or else conf's."""
    handle, name = tempfile.mkstemp(prefix=f".{conf.name}.", dir=conf.parent)
    temporary = Path(name)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(temporary, conf.stat().st_mode & 0o7777 if mode is None else mode)
        check(temporary)
        os.replace(temporary, conf)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise


def reload_nginx(options) -> str:
    """Asks a running nginx to read its configuration again: SIGHUP to the
    master in --reload-pid-file, or --nginx-reload-command. Returns what was
    done; raises Refusal when it could not be done."""
    if options.reload_pid_file:
        path = Path(options.reload_pid_file)
        try:
            pid = int(path.read_text().strip())
            os.kill(pid, signal.SIGHUP)
        except (OSError, ValueError) as error:
            raise Refusal(f"--reload-pid-file {path}: nginx not reloaded: {error}")
        return f"nginx (pid {pid}) told to reload its configuration"
    command = shlex.split(options.nginx_reload_command)
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise Refusal(f"--nginx-reload-command: nginx not reloaded: {error}")
    if result.returncode != 0:
        raise Refusal(f"--nginx-reload-command: exited with {result.returncode}")
    return f"nginx reloaded by {options.nginx_reload_command!r}"


def resign(options, out: Path, conf: Path) -> int:
    """The resign command: every signed answer of `conf` re-signed with a new
    expiry for what the records of the release at `out` say, the
    configuration replaced once nginx -t accepts it, and nginx reloaded when
    asked."""
    from kit.rollout import read_state, recorded_packages
    key = read_answer_key(options.answer_key, options.answer_password_env)
    expires = expiry(parse_validity(options.answer_validity))
    release, _, _ = read_state(out)
    held = statements(release, recorded_packages(out, release), 0)
    try:
        text = conf.read_text(encoding="utf-8")
    except OSError as error:
        raise Refusal(f"{conf}: cannot read the nginx configuration: {error.strerror}")
    renewed, count = resign_text(text, key, expires, held)
    replace_checked(conf, renewed)
    print(f"re-signed {count} answers in {conf} with key id {key.id}, valid until "
          f"{until(expires)}")
    if options.reload_pid_file or options.nginx_reload_command:
        try:
            print(reload_nginx(options))
        except Refusal as refusal:
            say(f"{refusal} (the configuration is re-signed)")
            return 1
    return 0


# --- watching the expiry ------------------------------------------------------


def configured_statements(text: str, public_keys) -> list:
    """(product, map key, Statement) of every signed answer of a
    configuration; the signatures are checked when `public_keys` are given."""
    found = []
    for block in ANSWER_MAP.finditer(text):
        for row in ANSWER_ROW.finditer(block[0]):
            where = f"the signed answer of {block['product']} variant {row['key']}"
            try:
                if public_keys:
                    statement = answer_statement.verify(row["value"], public_keys)
                else:
                    statement = answer_statement.Statement.from_bytes(
                        answer_statement.split_header(row["value"])[1])
            except answer_statement.AnswerError as error:
                raise Refusal(f"{where}: {error}")
            found.append((block["product"], row["key"], statement))
    if not found:
        raise Refusal("the configuration holds no signed answers")
    return found


def expiry_check(argv) -> int:
    """The expiry command: the earliest expiry of a configuration's signed
    answers, and exit status 1 when it is within the margin (or past)."""
    import argparse
    parser = argparse.ArgumentParser(
        prog="release_kit.py expiry",
        description="Prints when the first signed answer of an nginx configuration "
        "expires; exits 1 when that is less than --margin away (a monitoring check: "
        "re-signing has failed), 2 when the configuration cannot be read.")
    parser.add_argument("--conf", required=True, help="the configuration, where it is deployed")
    parser.add_argument("--margin", required=True, help="warn when the first answer expires "
                        "sooner than this: seconds, or with s, m, h or d (such as 5d)")
    parser.add_argument("--public-key", action="append", default=[],
                        help="answer-key.pub.pem: check the signatures too (repeatable)")
    options = parser.parse_args(argv)
    margin = parse_validity(options.margin)
    keys = []
    for path in options.public_key:
        try:
            keys.append(answer_statement.load_public_key(path))
        except answer_statement.AnswerError as error:
            raise Refusal(f"--public-key: {error}")
    conf = Path(options.conf)
    try:
        text = conf.read_text(encoding="utf-8")
    except OSError as error:
        raise Refusal(f"{conf}: cannot read the nginx configuration: {error.strerror}")
    found = configured_statements(text, keys)
    product, key, first = min(found, key=lambda item: item[2].expires)
    left = first.expires - int(time.time())
    print(f"{len(found)} signed answers in {conf}; the first expires {until(first.expires)}, "
          f"in {left // 86400}d {left % 86400 // 3600}h {left % 3600 // 60}m "
          f"({product} variant {key})")
    if left < margin:
        say(f"the first signed answer of {conf} expires within {options.margin}"
            f"{' (it has expired)' if left <= 0 else ''}: run resign (and push the "
            "configuration) before updaters refuse the answers")
        return 1
    return 0
