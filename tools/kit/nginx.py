"""The update service's answers and the nginx configuration that serves
them, filled into the template vorn-update.conf.template beside this file."""
import ipaddress
import itertools
import re
import string
import urllib.parse
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import serialization

from kit.description import CHANNELS, Release, newer
from kit.identity import load_pem_chain, same_key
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


def staged(release: Release, product: str) -> list:
    """The channels whose release of `product` goes to a share of clients."""
    return [channel for channel in CHANNELS
            if 0 < release.shares.get((product, channel), 100) < 100]


def split_variable(product: str, channel: str) -> str:
    return f"$vorn_{product}_{channel}_new"


def offered_entries(release: Release, new: set) -> Release:
    """The release as the clients see it for whom the (product, channel)
    pairs in `new` get this release's build: the other staged or halted
    pairs get the previous release's."""
    held = {pair for pair, share in release.shares.items() if share < 100} - new
    entries = [e for e in release.entries if (e.product, e.channel) not in held]
    entries += [e for e in release.previous if (e.product, e.channel) in held]
    return Release(release.package_url, release.answer_max_age, entries)


def variant_keys(release: Release) -> tuple:
    """The offers as {map key: entry}, for the browser's maps and the plug-in's:
    each key is the query's switches as "1"/"0" digits, then one digit per
    staged channel of the product: 1 for a client in the release's share."""
    browser, plugin = {}, {}
    for product, table in (("browser", browser), ("plugin", plugin)):
        channels = staged(release, product)
        for digits in itertools.product("01", repeat=len(channels)):
            new = {(product, c) for c, d in zip(channels, digits) if d == "1"}
            new |= {(other, c) for other in ("browser", "plugin") if other != product
                    for c in CHANNELS}
            tail = "".join(digits)
            for (p, channel, form, bits), entry in offers(offered_entries(release, new)).items():
                if p != product:
                    continue
                testing = "1" if channel == "testing" else "0"
                wide = "1" if bits == "64bit" else "0"
                if product == "browser":
                    key = testing + ("1" if form == "portable" else "0") + wide
                else:
                    key = testing + wide
                table[key + tail] = entry
    return browser, plugin


def map_source(release: Release, product: str) -> str:
    switches = "$vorn_testing$vorn_portable$vorn_64bit" if product == "browser" else \
        "$vorn_testing$vorn_64bit"
    return switches + "".join(split_variable(product, c) for c in staged(release, product))


def rollout_blocks(release: Release) -> str:
    """A split_clients block per staged channel: the client's address,
    hashed with the release, puts it in the share or not. Widening a share
    keeps the clients it had (the same hash, a larger range)."""
    blocks = []
    for product in ("browser", "plugin"):
        for channel in staged(release, product):
            share = release.shares[(product, channel)]
            version = next(e.version for e in release.entries
                           if (e.product, e.channel) == (product, channel))
            blocks.append(
                f'split_clients "${{remote_addr}}-{product}-{channel}-{conf_value(version)}" '
                f'{split_variable(product, channel)} {{\n'
                f'    {conf_value(share)}% 1;\n    * 0;\n}}')
    return "\n".join(blocks)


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
        "tls": lines('    ssl_certificate "@{cert}";\n    ssl_certificate_key "@{key}";\n'
                     '    ssl_protocols TLSv1.2 TLSv1.3;', certificates),
    }


# The fields of signed answers, left out when the release does not sign its
# answers (kit.answers.config_fields fills them).
NO_ANSWERS = {"answer_maps": "", "browser_answer_header": "", "flash_answer_header": ""}


def cache_control(release: Release, product: str) -> str:
    """While a share of clients gets another answer than the rest, the
    answer depends on the client: a shared cache in front must not keep one
    for all ("private"), only the client itself."""
    private = "private, " if staged(release, product) else ""
    return f"{private}max-age={int(release.answer_max_age)}"


def nginx_config(release: Release, options, site_root: str, answer_fields=None) -> str:
    browser, plugin = variant_keys(release)
    fields = {
        **NO_ANSWERS, **(answer_fields or {}),
        "rollouts": rollout_blocks(release),
        "browser_key": map_source(release, "browser"),
        "flash_key": map_source(release, "plugin"),
        "browser_versions": map_rows(release, browser, "version"),
        "browser_locations": map_rows(release, browser, "location"),
        "flash_versions": map_rows(release, plugin, "version"),
        "flash_locations": map_rows(release, plugin, "location"),
        **server_lines(options),
    }
    # The blocks were checked field by field as they were filled; the single
    # values are checked here.
    fields.update(site_root=conf_value(site_root),
                  browser_cache_control=cache_control(release, "browser"),
                  flash_cache_control=cache_control(release, "plugin"),
                  package_path=conf_value(urllib.parse.urlsplit(release.package_url).path))
    return render(TEMPLATE.read_text(encoding="utf-8"), fields)


def covers(certificate: x509.Certificate, name: str) -> bool:
    """Whether a client asking for `name` accepts the certificate: a DNS name
    of it equal to the name or a "*." name standing for its first label, or
    an IP address of it equal to the name."""
    try:
        alternatives = certificate.extensions.get_extension_for_class(
            x509.SubjectAlternativeName).value
    except x509.ExtensionNotFound:
        return False
    try:
        address = ipaddress.ip_address(name)
        return address in alternatives.get_values_for_type(x509.IPAddress)
    except ValueError:
        pass
    name = name.lower()
    for dns in (d.lower() for d in alternatives.get_values_for_type(x509.DNSName)):
        if dns == name or (dns.startswith("*.") and "." in name
                           and name.split(".", 1)[1] == dns[2:] and not name.startswith("*")):
            return True
    return False


def check_tls(cert_path: str, key_path: str, names: list) -> None:
    """The TLS certificate and key belong together and the certificate is
    valid for every server name: else every handshake of the service fails."""
    try:
        chain = load_pem_chain(Path(cert_path).read_bytes())
    except ValueError as error:
        raise Refusal(f"--tls-cert {cert_path}: not a PEM certificate chain: {error}")
    try:
        key = serialization.load_pem_private_key(Path(key_path).read_bytes(), None)
    except (ValueError, TypeError) as error:
        raise Refusal(f"--tls-key {key_path}: not an unencrypted PEM key (nginx reads it "
                      f"at every start): {error}")
    if not same_key(chain[0], key):
        raise Refusal(f"--tls-key {key_path}: does not belong to the certificate of "
                      f"--tls-cert {cert_path}")
    for name in names:
        # nginx's ".example.com" stands for example.com and *.example.com.
        wanted = [name[1:], "*" + name] if name.startswith(".") else [name]
        if not all(covers(chain[0], one) for one in wanted):
            raise Refusal(f"--server-name {name}: the certificate of --tls-cert {cert_path} "
                          "is not valid for it")


def check_listen(spec: str) -> None:
    if not LISTEN_PATTERN.fullmatch(spec):
        raise Refusal(f"--listen {spec!r}: expected PORT or ADDRESS:PORT")
    port = int(spec.rsplit(":", 1)[-1])
    if not 1 <= port <= 65535:
        raise Refusal(f"--listen {spec!r}: the port must be from 1 to 65535")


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
        check_listen(spec)
    for name in options.server_name or []:
        if not NAME_PATTERN.fullmatch(name):
            raise Refusal(f"--server-name {name!r}: not a host name")
    if options.site_root and not CONF_PATH_PATTERN.fullmatch(options.site_root):
        raise Refusal(f"--site-root {options.site_root!r}: expected an absolute path of "
                      "letters, digits and ._~+-/ only")
    if options.tls_cert:
        check_tls(options.tls_cert, options.tls_key, options.server_name or [])
