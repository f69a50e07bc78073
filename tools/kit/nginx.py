"""The update service's answers and the nginx configuration that serves
them, filled into the template vorn-update.conf.template beside this file."""
import re
import string
import urllib.parse
from pathlib import Path

from kit.description import Release, newer
from kit.refusal import Refusal

TEMPLATE = Path(__file__).with_name("vorn-update.conf.template")
# What may reach the nginx configuration from the command line: nothing that
# could end a string or a directive, or name a variable. Patterns match the
# whole text (fullmatch): "$" alone would also match before a final newline.
CONF_PATH_PATTERN = re.compile(r"/[A-Za-z0-9._~+/-]*")
LISTEN_PATTERN = re.compile(r"([A-Za-z0-9.-]+:|\[[0-9A-Fa-f:]+\]:)?[0-9]{1,5}")
NAME_PATTERN = re.compile(r"[A-Za-z0-9.*-]+")
# Every value the template receives is made of these characters, whatever
# checked it before: none of them ends a string or a directive, opens a
# block or names a variable in nginx.
CONF_VALUE = re.compile(r"[A-Za-z0-9._~+/:\[\]*-]*")


class Template(string.Template):
    """"@{name}" fields: "$" and "{ }" are nginx's own."""
    delimiter = "@"


def conf_value(value) -> str:
    text = str(value)
    if not CONF_VALUE.fullmatch(text):
        raise Refusal(f"{text!r} cannot go into the nginx configuration")
    return text


def fill(template: str, **fields) -> str:
    return Template(template).substitute({k: conf_value(v) for k, v in fields.items()})


def lines(template: str, rows) -> str:
    """`template` filled once per row (a dict of fields), one line each."""
    return "\n".join(fill(template, **row) for row in rows)


def render(template: str, fields: dict) -> str:
    """The template with its fields filled; a line that is one field alone
    goes when that field is empty (an optional block left out)."""
    kept = [line for line in template.splitlines()
            if not ((m := re.fullmatch(r"@\{(\w+)\}", line)) and fields.get(m[1]) == "")]
    return Template("\n".join(kept) + "\n").substitute(fields)


def offers(release: Release) -> dict:
    """(product, channel, form, bits) -> the entry the service offers. A
    testing-channel client is offered the newer of the testing and the stable
    build of its variant, so a stable release also reaches it."""
    table = {}
    for entry in release.entries:
        table[(entry.product, entry.channel, entry.form, entry.bits)] = entry
    for (product, channel, form, bits), entry in list(table.items()):
        if channel != "stable":
            continue
        testing = table.get((product, "testing", form, bits))
        if testing is None or newer(entry.version, testing.version):
            table[(product, "testing", form, bits)] = entry
    return table


def variant_keys(release: Release) -> tuple:
    """The offers as {map key: entry}, for the browser's maps and the plug-in's:
    each key is the query's switches as "1"/"0" digits."""
    browser, plugin = {}, {}
    for (product, channel, form, bits), entry in offers(release).items():
        testing = "1" if channel == "testing" else "0"
        wide = "1" if bits == "64bit" else "0"
        if product == "browser":
            browser[testing + ("1" if form == "portable" else "0") + wide] = entry
        else:
            plugin[testing + wide] = entry
    return browser, plugin


def map_rows(release: Release, table: dict, what: str) -> str:
    value = (lambda e: e.version) if what == "version" else release.url_of
    return lines('    "@{key}" "@{value}";',
                 ({"key": key, "value": value(table[key])} for key in sorted(table)))


def server_lines(options) -> dict:
    """The server block's listen, server_name and TLS lines."""
    tls = bool(options.tls_cert)
    listens = options.listen or (["443"] if tls else ["80"])
    names = [{"name": name} for name in options.server_name or []]
    certificates = [{"cert": options.tls_cert, "key": options.tls_key}] if tls else []
    return {
        "listens": lines("    listen @{spec} ssl;" if tls else "    listen @{spec};",
                         ({"spec": spec} for spec in listens)),
        "server_names": lines("    server_name @{name};", names),
        "tls": lines('    ssl_certificate "@{cert}";\n    ssl_certificate_key "@{key}";',
                     certificates),
    }


# The fields of signed answers, left out when the release does not sign its
# answers (kit.answers.config_fields fills them).
NO_ANSWERS = {"answer_maps": "", "browser_answer_header": "", "flash_answer_header": ""}


def nginx_config(release: Release, options, site_root: str, answer_fields=None) -> str:
    browser, plugin = variant_keys(release)
    fields = {
        **NO_ANSWERS, **(answer_fields or {}),
        "browser_versions": map_rows(release, browser, "version"),
        "browser_locations": map_rows(release, browser, "location"),
        "flash_versions": map_rows(release, plugin, "version"),
        "flash_locations": map_rows(release, plugin, "location"),
        **server_lines(options),
    }
    # The blocks were checked field by field as they were filled; the single
    # values are checked here.
    fields.update(site_root=conf_value(site_root),
                  answer_max_age=conf_value(release.answer_max_age),
                  package_path=conf_value(urllib.parse.urlsplit(release.package_url).path))
    return render(TEMPLATE.read_text(encoding="utf-8"), fields)


def check_service_options(options) -> None:
    if bool(options.tls_cert) != bool(options.tls_key):
        raise Refusal("--tls-cert and --tls-key go together")
    for flag, path in (("--tls-cert", options.tls_cert), ("--tls-key", options.tls_key)):
        if path:
            if not Path(path).is_file():
                raise Refusal(f"{flag}: no such file: {path}")
            if not CONF_PATH_PATTERN.fullmatch(str(Path(path).resolve())):
                raise Refusal(f"{flag}: {path}: use a path of letters, digits and ._~+-/ only")
    for spec in options.listen or []:
        if not LISTEN_PATTERN.fullmatch(spec):
            raise Refusal(f"--listen {spec!r}: expected PORT or ADDRESS:PORT")
    for name in options.server_name or []:
        if not NAME_PATTERN.fullmatch(name):
            raise Refusal(f"--server-name {name!r}: not a host name")
    if options.site_root and not CONF_PATH_PATTERN.fullmatch(options.site_root):
        raise Refusal(f"--site-root {options.site_root!r}: expected an absolute path of "
                      "letters, digits and ._~+-/ only")
