#!/usr/bin/python3
"""Release kit: signed update packages, their manifest, a static site folder and the nginx configuration that answers the updater's checks."""
# Usage:
#   release_kit.py --release RELEASE.json --out DIR
#                  (--pkcs12 FILE | --cert CHAIN.pem --key KEY.pem) [--password-env NAME]
#                  [--stub vorn_package_stub.exe] [--site-root PATH]
#                  [--listen ADDR:PORT ...] [--server-name NAME ...]
#                  [--tls-cert CHAIN.pem --tls-key KEY.pem]
#
# RELEASE.json names what this release ships (README.md, "Release kit",
# describes the format). DIR must not exist yet, or be empty; it receives
#   packages/<file>.exe          every signed package
#   manifest.json, SHA256SUMS    each package with its product, version, variant,
#                                channel, URL, size and SHA-256
#   site/                        the static site: the packages under the path of
#                                "package_url", as the package host serves them
#   nginx/vorn-update.conf       maps and a server block, for the http {} context
# The password of the signing identity comes only from the environment
# variable that --password-env names. Every input is checked before anything
# is written; a refused description writes nothing, and a failure while
# signing removes what was made.
import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
from dataclasses import dataclass
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID

SOURCE_DIR = Path(__file__).resolve().parents[1]
MAKE_PACKAGE = SOURCE_DIR / "tools" / "make_package.py"
DEFAULT_STUB = SOURCE_DIR / "build" / "win64" / "vorn_package_stub.exe"
CHANNELS = ("stable", "testing")
BITS = ("32bit", "64bit")
PRODUCTS = {"browser": "vorn-browser", "plugin": "pepper-flash"}
PORTABLE_TOP_FILE = "chrome.exe"
PLUGIN_TOP_FILE = "pepflashplayer.dll"
# What may reach the nginx configuration from a description or the command
# line: nothing that could end a string or a directive, or name a variable.
URL_PATTERN = re.compile(r"^https://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[A-Za-z0-9._~-]+)*/?$")
CONF_PATH_PATTERN = re.compile(r"^/[A-Za-z0-9._~+/-]*$")
LISTEN_PATTERN = re.compile(r"^([A-Za-z0-9.-]+:|\[[0-9A-Fa-f:]+\]:)?[0-9]{1,5}$")
NAME_PATTERN = re.compile(r"^[A-Za-z0-9.*-]+$")


class Refusal(Exception):
    """A description or identity the kit will not build from; the text says why."""


# --- release description ---------------------------------------------------


def parse_dotted_version(text) -> list:
    """The updater's own reading of a version: pieces of ASCII digits between
    single dots, each at most 2^32-1, the first without leading zeros. An
    empty list means the text is not a dotted version."""
    if not isinstance(text, str) or not text:
        return []
    components = []
    for index, piece in enumerate(text.split(".")):
        if not re.fullmatch(r"[0-9]+", piece) or int(piece) > 0xFFFFFFFF:
            return []
        if index == 0 and piece != str(int(piece)):
            return []
        components.append(int(piece))
    return components


def newer(a: str, b: str) -> bool:
    """True when version a is greater than version b; missing components count as 0."""
    va, vb = parse_dotted_version(a), parse_dotted_version(b)
    width = max(len(va), len(vb))
    return va + [0] * (width - len(va)) > vb + [0] * (width - len(vb))


@dataclass
class Entry:
    """One package to make: a product's build for one variant and channel."""
    product: str   # "browser" or "plugin"
    version: str
    form: str      # "installer", "portable" or "plugin"
    bits: str      # "32bit" or "64bit"
    channel: str
    source: Path   # the vendor installer (form installer) or the folder to pack

    @property
    def variant(self) -> str:
        return self.bits if self.form == "plugin" else f"{self.form}-{self.bits}"

    @property
    def file_name(self) -> str:
        return f"{PRODUCTS[self.product]}-{self.version}-{self.variant}-{self.channel}.exe"


def check_keys(value, allowed, where: str) -> dict:
    if not isinstance(value, dict):
        raise Refusal(f"{where}: expected an object")
    unknown = sorted(set(value) - set(allowed))
    if unknown:
        raise Refusal(f"{where}: unknown key {unknown[0]!r} (known: {', '.join(allowed)})")
    return value


def check_version(value, where: str) -> str:
    components = parse_dotted_version(value)
    if not components:
        raise Refusal(f"{where}: {value!r} is not a dotted version such as 1.2.3.4")
    if not any(components):
        raise Refusal(f"{where}: {value!r} is never newer than any installed version")
    return value


def resolve(base: Path, value, where: str) -> Path:
    if not isinstance(value, str) or not value:
        raise Refusal(f"{where}: expected a path")
    return (base / value).resolve()


def check_installer(path: Path, where: str) -> Path:
    if not path.is_file():
        raise Refusal(f"{where}: no such file: {path}")
    with open(path, "rb") as f:
        if f.read(2) != b"MZ":
            raise Refusal(f"{where}: {path} is not a Windows program")
    return path


def check_folder(path: Path, top_file: str, where: str) -> Path:
    if not path.is_dir():
        raise Refusal(f"{where}: no such folder: {path}")
    if not (path / top_file).is_file():
        raise Refusal(f"{where}: the folder {path} has no {top_file} at its top")
    return path


def read_browser(base: Path, value, channel: str) -> list:
    where = f"channels.{channel}.browser"
    check_keys(value, ("version", "installer", "portable"), where)
    version = check_version(value.get("version"), where + ".version")
    entries = []
    for form in ("installer", "portable"):
        builds = check_keys(value.get(form, {}), BITS, f"{where}.{form}")
        for bits, source in builds.items():
            place = f"{where}.{form}.{bits}"
            path = resolve(base, source, place)
            if form == "installer":
                check_installer(path, place)
            else:
                check_folder(path, PORTABLE_TOP_FILE, place)
            entries.append(Entry("browser", version, form, bits, channel, path))
    if not entries:
        raise Refusal(f"{where}: names neither an installer nor a portable build")
    return entries


def read_plugin(base: Path, value, channel: str) -> list:
    where = f"channels.{channel}.plugin"
    check_keys(value, ("version",) + BITS, where)
    version = check_version(value.get("version"), where + ".version")
    entries = []
    for bits in BITS:
        if bits in value:
            path = check_folder(resolve(base, value[bits], f"{where}.{bits}"),
                                PLUGIN_TOP_FILE, f"{where}.{bits}")
            entries.append(Entry("plugin", version, "plugin", bits, channel, path))
    if not entries:
        raise Refusal(f"{where}: names no plug-in build (32bit or 64bit)")
    return entries


def check_package_url(value) -> str:
    if not isinstance(value, str) or not value.lower().startswith("https://"):
        raise Refusal(f"package_url: {value!r} is not an https URL; the updater runs what it "
                      "downloads, so packages are served over HTTPS only")
    if not URL_PATTERN.match(value):
        raise Refusal(f"package_url: {value!r} is not a plain https URL (host, optional port "
                      "and path of letters, digits and ._~- only; no query or fragment)")
    return value.rstrip("/")


@dataclass
class Release:
    package_url: str
    answer_max_age: int
    entries: list


def read_release(path: Path) -> Release:
    try:
        description = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise Refusal(f"no such release description: {path}")
    except (OSError, UnicodeDecodeError, ValueError) as error:
        raise Refusal(f"{path}: not a JSON release description ({error})")
    check_keys(description, ("package_url", "answer_max_age", "channels"), "release")
    package_url = check_package_url(description.get("package_url"))
    max_age = description.get("answer_max_age", 300)
    if not isinstance(max_age, int) or isinstance(max_age, bool) or not 0 <= max_age <= 86400:
        raise Refusal("answer_max_age: expected whole seconds from 0 to 86400")
    channels = check_keys(description.get("channels"), CHANNELS, "channels")
    if not channels:
        raise Refusal("channels: names no channel (stable, testing)")
    base, entries = path.resolve().parent, []
    for channel, value in channels.items():
        check_keys(value, ("browser", "plugin"), f"channels.{channel}")
        if not value:
            raise Refusal(f"channels.{channel}: names neither a browser nor a plug-in release")
        if "browser" in value:
            entries += read_browser(base, value["browser"], channel)
        if "plugin" in value:
            entries += read_plugin(base, value["plugin"], channel)
    return Release(package_url, max_age, entries)


# --- signing identity --------------------------------------------------------


@dataclass
class Identity:
    arguments: list  # for make_package.py
    subject: str


def read_password(env_name):
    if env_name is None:
        return None
    if env_name not in os.environ:
        raise Refusal(f"--password-env {env_name}: that environment variable is not set")
    return os.environ[env_name].encode("utf-8")


def check_signer(certificate: x509.Certificate, key) -> str:
    """The signer's common name, once its certificate and key can sign code together."""
    public = serialization.PublicFormat.SubjectPublicKeyInfo
    der = serialization.Encoding.DER
    if key is None or key.public_key().public_bytes(der, public) != \
            certificate.public_key().public_bytes(der, public):
        raise Refusal("signing identity: the private key does not belong to the certificate")
    try:
        usage = certificate.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
        if ExtendedKeyUsageOID.CODE_SIGNING not in usage:
            raise Refusal("signing identity: the certificate is not for code signing")
    except x509.ExtensionNotFound:
        pass
    try:
        if not certificate.extensions.get_extension_for_class(x509.KeyUsage).value \
                .digital_signature:
            raise Refusal("signing identity: the certificate may not make signatures")
    except x509.ExtensionNotFound:
        pass
    names = certificate.subject.get_attributes_for_oid(x509.NameOID.COMMON_NAME)
    subject = names[0].value if names else certificate.subject.rfc4514_string()
    ends = getattr(certificate, "not_valid_after_utc", None) or \
        certificate.not_valid_after.replace(tzinfo=datetime.timezone.utc)
    if ends < datetime.datetime.now(datetime.timezone.utc):
        print(f"release_kit: warning: the signing certificate of {subject!r} expired on "
              f"{ends:%Y-%m-%d}", file=sys.stderr)
    return subject


def read_identity(options) -> Identity:
    password = read_password(options.password_env)
    extra = ["--password-env", options.password_env] if options.password_env else []
    if options.pkcs12:
        path = Path(options.pkcs12)
        if not path.is_file():
            raise Refusal(f"--pkcs12: no such file: {path}")
        try:
            key, certificate, _ = pkcs12.load_key_and_certificates(path.read_bytes(), password)
        except (ValueError, TypeError) as error:
            raise Refusal(f"--pkcs12 {path}: cannot be opened (wrong password, or not "
                          f"PKCS#12): {error}")
        if certificate is None:
            raise Refusal(f"--pkcs12 {path}: holds no certificate")
        return Identity(["--pkcs12", str(path.resolve())] + extra, check_signer(certificate, key))
    if not (options.cert and options.key):
        raise Refusal("a signing identity is needed: --pkcs12 FILE, or --cert and --key")
    cert_path, key_path = Path(options.cert), Path(options.key)
    for flag, path in (("--cert", cert_path), ("--key", key_path)):
        if not path.is_file():
            raise Refusal(f"{flag}: no such file: {path}")
    try:
        certificate = x509.load_pem_x509_certificate(cert_path.read_bytes())  # the signer comes first
    except ValueError as error:
        raise Refusal(f"--cert {cert_path}: not a PEM certificate chain: {error}")
    try:
        key = serialization.load_pem_private_key(key_path.read_bytes(), password)
    except (ValueError, TypeError) as error:
        raise Refusal(f"--key {key_path}: cannot be read (wrong or missing password, or not "
                      f"a PEM key): {error}")
    return Identity(["--cert", str(cert_path.resolve()), "--key", str(key_path.resolve())]
                    + extra, check_signer(certificate, key))


# --- the service's answers ---------------------------------------------------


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


def switch_map(variable: str, switch: str) -> str:
    # $arg_<name> cannot tell a switch given without a value from an absent
    # one, so the switch is looked for in the whole query: "&name" followed
    # by "=", "&" or the end. A value holding "&" is forwarded unescaped by
    # the updater and may read as a further switch; the updater's own query
    # has that ambiguity.
    return (f"map $args ${variable} {{\n    default 0;\n"
            f"    \"~(^|&){switch}(=[^&]*)?(&|$)\" 1;\n}}\n")


def answer_maps(prefix: str, key: str, rows: dict) -> str:
    """Two maps from a variant key to the offered version and package URL."""
    text = ""
    for suffix, index in (("version", 0), ("location", 1)):
        text += f"map \"{key}\" ${prefix}_{suffix} {{\n    default \"\";\n"
        for variant_key in sorted(rows):
            text += f"    \"{variant_key}\" \"{rows[variant_key][index]}\";\n"
        text += "}\n"
    return text


def nginx_config(release: Release, options, site_root: str, source: Path) -> str:
    table = offers(release)
    url = lambda entry: f"{release.package_url}/{entry.file_name}"
    browser, plugin = {}, {}
    for (product, channel, form, bits), entry in table.items():
        testing = "1" if channel == "testing" else "0"
        wide = "1" if bits == "64bit" else "0"
        if product == "browser":
            browser[testing + ("1" if form == "portable" else "0") + wide] = (entry.version,
                                                                              url(entry))
        else:
            plugin[testing + wide] = (entry.version, url(entry))
    package_path = urllib.parse.urlsplit(release.package_url).path or ""
    tls = bool(options.tls_cert)
    listens = options.listen or (["443"] if tls else ["80"])
    lines = [f"# Vorn update service, made by tools/release_kit.py from {source.name}.",
             "# Include in the http {} context. Every answer is static per query variant:",
             "# (testing channel, portable, 64-bit) for the browser, (testing, 64-bit) for",
             "# the plug-in. Remade with every release; do not edit.", ""]
    text = "\n".join(lines) + "\n"
    text += switch_map("vorn_portable", "portable")
    text += switch_map("vorn_64bit", "64bit")
    text += switch_map("vorn_testing", "qx-testing-update")
    text += answer_maps("vorn_browser", "$vorn_testing$vorn_portable$vorn_64bit", browser)
    text += answer_maps("vorn_flash", "$vorn_testing$vorn_64bit", plugin)
    server = ["server {"]
    server += [f"    listen {spec}{' ssl' if tls else ''};" for spec in listens]
    if options.server_name:
        server.append(f"    server_name {' '.join(options.server_name)};")
    if tls:
        server.append(f"    ssl_certificate \"{options.tls_cert}\";")
        server.append(f"    ssl_certificate_key \"{options.tls_key}\";")
    server += ["    server_tokens off;", f"    root \"{site_root}\";", ""]
    # nginx leaves out a header whose value is empty: a variant without an
    # offer is answered 200 without the version header, which the updater
    # reads as "nothing newer".
    for path, prefix, header in (("/update.php", "vorn_browser", "Vorn"),
                                 ("/update_pepper.php", "vorn_flash", "Vorn-Flash")):
        server += [f"    location = {path} {{",
                   "        limit_except GET { deny all; }",
                   "        default_type text/plain;",
                   f"        add_header {header}-Version ${prefix}_version;",
                   f"        add_header {header}-Location ${prefix}_location;",
                   f"        add_header Cache-Control \"max-age={release.answer_max_age}\";",
                   "        return 200 \"\";", "    }"]
    # Packages never change under their name (it holds the version): served
    # from files, so with their length, and cacheable for good.
    server += [f"    location ^~ {package_path}/ {{",
               "        limit_except GET { deny all; }",
               "        default_type application/octet-stream;",
               "        add_header Cache-Control \"public, max-age=31536000, immutable\";",
               "        try_files $uri =404;", "    }",
               "    location / {", "        return 404;", "    }", "}"]
    return text + "\n".join(server) + "\n"


def check_service_options(options) -> None:
    if bool(options.tls_cert) != bool(options.tls_key):
        raise Refusal("--tls-cert and --tls-key go together")
    for flag, path in (("--tls-cert", options.tls_cert), ("--tls-key", options.tls_key)):
        if path:
            if not Path(path).is_file():
                raise Refusal(f"{flag}: no such file: {path}")
            if not CONF_PATH_PATTERN.match(str(Path(path).resolve())):
                raise Refusal(f"{flag}: {path}: use a path of letters, digits and ._~+-/ only")
    for spec in options.listen or []:
        if not LISTEN_PATTERN.match(spec):
            raise Refusal(f"--listen {spec!r}: expected PORT or ADDRESS:PORT")
    for name in options.server_name or []:
        if not NAME_PATTERN.match(name):
            raise Refusal(f"--server-name {name!r}: not a host name")
    if options.site_root and not CONF_PATH_PATTERN.match(options.site_root):
        raise Refusal(f"--site-root {options.site_root!r}: expected an absolute path of "
                      "letters, digits and ._~+-/ only")


# --- building ------------------------------------------------------------------


def sign(entry: Entry, stub: Path, identity: Identity, out: Path) -> None:
    if entry.form == "installer":
        command = [sys.executable, str(MAKE_PACKAGE), "--sign-only", str(entry.source)]
    else:
        command = [sys.executable, str(MAKE_PACKAGE), "--stub", str(stub),
                   "--folder", str(entry.source)]
    command += ["--out", str(out)] + identity.arguments
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0 or not out.is_file():
        detail = (result.stderr or result.stdout).strip()
        raise Refusal(f"signing {entry.file_name} failed: {detail}")


def sha256(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def build(release: Release, identity: Identity, options, out: Path, work: Path) -> list:
    """Makes everything in `work`, which becomes `out` afterwards."""
    stub = Path(options.stub)
    packages, site = work / "packages", work / "site"
    package_path = urllib.parse.urlsplit(release.package_url).path.strip("/")
    site_packages = site / package_path if package_path else site
    packages.mkdir()
    site_packages.mkdir(parents=True)
    manifest = []
    for entry in release.entries:
        target = packages / entry.file_name
        sign(entry, stub, identity, target)
        os.link(target, site_packages / entry.file_name)
        manifest.append({"file": entry.file_name, "product": entry.product,
                         "version": entry.version, "variant": entry.variant,
                         "channel": entry.channel,
                         "url": f"{release.package_url}/{entry.file_name}",
                         "size": target.stat().st_size, "sha256": sha256(target)})
    (work / "manifest.json").write_text(json.dumps(
        {"signer": identity.subject, "packages": manifest}, indent=2) + "\n")
    (work / "SHA256SUMS").write_text(
        "".join(f"{m['sha256']}  packages/{m['file']}\n" for m in manifest))
    site_root = options.site_root or str(out.resolve() / "site")
    (work / "nginx").mkdir()
    (work / "nginx" / "vorn-update.conf").write_text(
        nginx_config(release, options, site_root, Path(options.release)))
    return manifest


def prepare_output(out: Path) -> None:
    if out.exists() and (not out.is_dir() or any(out.iterdir())):
        raise Refusal(f"--out {out}: exists and is not an empty folder")
    if not out.resolve().parent.is_dir():
        raise Refusal(f"--out {out}: its parent folder does not exist")
    if not CONF_PATH_PATTERN.match(str(out.resolve())):
        raise Refusal(f"--out {out}: use a path of letters, digits and ._~+-/ only")


def run(options) -> int:
    release = read_release(Path(options.release))
    check_service_options(options)
    identity = read_identity(options)
    if not Path(options.stub).is_file():
        raise Refusal(f"--stub: no package stub at {options.stub} (build a Windows preset)")
    if not MAKE_PACKAGE.is_file():
        raise Refusal(f"the package script {MAKE_PACKAGE} is missing")
    out = Path(options.out)
    prepare_output(out)
    work = Path(tempfile.mkdtemp(prefix=f".{out.name}.", dir=out.resolve().parent))
    try:
        manifest = build(release, identity, options, out, work)
        if out.exists():
            out.rmdir()
        work.rename(out)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    for item in manifest:
        print(f"{item['file']}  {item['size']} bytes  sha256 {item['sha256']}")
    print(f"signed by {identity.subject!r}; site {out / 'site'}; "
          f"nginx configuration {out / 'nginx' / 'vorn-update.conf'}")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--release", required=True, help="the release description (JSON)")
    parser.add_argument("--out", required=True, help="output folder (new or empty)")
    parser.add_argument("--pkcs12", help="signing identity as a PKCS#12 file")
    parser.add_argument("--cert", help="signing certificate chain (PEM, signer first)")
    parser.add_argument("--key", help="signing key (PEM)")
    parser.add_argument("--password-env", help="environment variable holding the password")
    parser.add_argument("--stub", default=str(DEFAULT_STUB), help="vorn_package_stub.exe")
    parser.add_argument("--site-root", help="where the site folder lives on the server "
                        "(default: DIR/site)")
    parser.add_argument("--listen", action="append", help="nginx listen: PORT or ADDR:PORT")
    parser.add_argument("--server-name", action="append", help="nginx server_name")
    parser.add_argument("--tls-cert", help="the service's TLS certificate chain (PEM)")
    parser.add_argument("--tls-key", help="the service's TLS key (PEM)")
    options = parser.parse_args()
    if options.tls_cert:
        options.tls_cert = str(Path(options.tls_cert).resolve())
    if options.tls_key:
        options.tls_key = str(Path(options.tls_key).resolve())
    try:
        return run(options)
    except Refusal as refusal:
        print(f"release_kit: refused: {refusal}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
