"""The release description: what a release ships, read and checked before
anything is made (README.md, "Release kit", describes the format)."""
import json
import re
from dataclasses import dataclass, field
from pathlib import Path

from kit.payload import folder_names, names_problem, program_problem
from kit.refusal import Refusal, say

CHANNELS = ("stable", "testing")
BITS = ("32bit", "64bit")
PRODUCTS = {"browser": "vorn-browser", "plugin": "pepper-flash"}
PORTABLE_TOP_FILE = "chrome.exe"
PLUGIN_TOP_FILE = "pepflashplayer.dll"
# What may reach the nginx configuration from a description: nothing that
# could end a string or a directive, or name a variable. Patterns match the
# whole text (fullmatch): "$" alone would also match before a final newline.
URL_PATTERN = re.compile(r"https://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[A-Za-z0-9._~-]+)*/?")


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
    where: str = ""  # the description's field that names the source
    # The previous release's signed package, offered again as it is (source
    # is that package): nothing is packed or signed for it.
    carried: bool = False

    @property
    def variant(self) -> str:
        return self.bits if self.form == "plugin" else f"{self.form}-{self.bits}"

    @property
    def file_name(self) -> str:
        return f"{PRODUCTS[self.product]}-{self.version}-{self.variant}-{self.channel}.exe"


@dataclass
class Release:
    package_url: str
    answer_max_age: int
    entries: list
    # (product, channel) -> percent of clients offered this release's build,
    # the rest being offered `previous`'s; absent means all.
    shares: dict = field(default_factory=dict)
    previous: list = field(default_factory=list)  # Entries of the release before
    # {file name: {"size", "sha256"}} of the previous release's packages, as
    # its manifest recorded them.
    previous_packages: dict = field(default_factory=dict)

    def url_of(self, entry: Entry) -> str:
        return f"{self.package_url}/{entry.file_name}"


def check_share(value, where: str):
    """A percentage from 0 (halted: the previous release for all) to 100, in
    hundredths at most (what nginx's split_clients takes)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or \
            not 0 <= value <= 100 or round(value * 100) != value * 100:
        raise Refusal(f"{where}: {value!r} is not a percentage from 0 to 100 "
                      "(at most two decimals)")
    return int(value) if value == int(value) else value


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


def check_program(path: Path, where: str) -> Path:
    """A Windows program (EXE) with a real image: what the updater starts."""
    if not path.is_file():
        raise Refusal(f"{where}: no such file: {path}")
    problem = program_problem(path.read_bytes())
    if problem:
        raise Refusal(f"{where}: {path} is {problem}")
    return path


def check_folder(path: Path, top_file: str, where: str) -> Path:
    if not path.is_dir():
        raise Refusal(f"{where}: no such folder: {path}")
    if not (path / top_file).is_file():
        raise Refusal(f"{where}: the folder {path} has no {top_file} at its top")
    if top_file == PORTABLE_TOP_FILE:
        check_program(path / top_file, where)
    # The package stub refuses a name on every client, and Windows alters
    # some others: refused here, before one bad name fails every update.
    problem = names_problem(folder_names(path))
    if problem:
        raise Refusal(f"{where}: the folder {path} holds a file name that cannot be "
                      f"unpacked on Windows: {problem}")
    return path


def read_browser(base: Path, value, channel: str) -> list:
    where = f"channels.{channel}.browser"
    check_keys(value, ("version", "installer", "portable", "share"), where)
    version = check_version(value.get("version"), where + ".version")
    entries = []
    for form in ("installer", "portable"):
        builds = check_keys(value.get(form, {}), BITS, f"{where}.{form}")
        for bits, source in builds.items():
            place = f"{where}.{form}.{bits}"
            path = resolve(base, source, place)
            if form == "installer":
                check_program(path, place)
            else:
                check_folder(path, PORTABLE_TOP_FILE, place)
            entries.append(Entry("browser", version, form, bits, channel, path, place))
    if not entries:
        raise Refusal(f"{where}: names neither an installer nor a portable build")
    return entries


def read_plugin(base: Path, value, channel: str) -> list:
    where = f"channels.{channel}.plugin"
    check_keys(value, ("version", "share") + BITS, where)
    version = check_version(value.get("version"), where + ".version")
    entries = []
    for bits in BITS:
        if bits in value:
            path = check_folder(resolve(base, value[bits], f"{where}.{bits}"),
                                PLUGIN_TOP_FILE, f"{where}.{bits}")
            entries.append(Entry("plugin", version, "plugin", bits, channel, path,
                                 f"{where}.{bits}"))
    if not entries:
        raise Refusal(f"{where}: names no plug-in build (32bit or 64bit)")
    return entries


def check_package_url(value) -> str:
    if not isinstance(value, str) or not value.lower().startswith("https://"):
        raise Refusal(f"package_url: {value!r} is not an https URL; the updater runs what it "
                      "downloads, so packages are served over HTTPS only")
    if not URL_PATTERN.fullmatch(value):
        raise Refusal(f"package_url: {value!r} is not a plain https URL (host, optional port "
                      "and path of letters, digits and ._~- only; no query or fragment)")
    segments = value.split("/")[3:]
    if any(segment in (".", "..") for segment in segments):
        raise Refusal(f"package_url: {value!r} holds a \".\" or \"..\" segment; give the "
                      "path as the package host serves it")
    if not any(segments):
        raise Refusal(f"package_url: {value!r} names no path below the host (such as "
                      "https://host/packages); the check answers live at the host's top")
    return value.rstrip("/")


def refuse_duplicates(pairs):
    keys = [key for key, _ in pairs]
    for key in keys:
        if keys.count(key) > 1:
            raise Refusal(f"the key {key!r} is given twice in one object (JSON readers "
                          "disagree on which one counts)")
    return dict(pairs)


def read_json(path: Path):
    try:
        return json.loads(path.read_text(encoding="utf-8"), object_pairs_hook=refuse_duplicates)
    except FileNotFoundError:
        raise Refusal(f"no such release description: {path}")
    except (OSError, UnicodeDecodeError, ValueError) as error:
        raise Refusal(f"{path}: not a JSON release description ({error})")


def read_release(path: Path) -> Release:
    description = read_json(path)
    check_keys(description, ("package_url", "answer_max_age", "channels"), "release")
    package_url = check_package_url(description.get("package_url"))
    max_age = description.get("answer_max_age", 300)
    if not isinstance(max_age, int) or isinstance(max_age, bool) or not 0 <= max_age <= 86400:
        raise Refusal("answer_max_age: expected whole seconds from 0 to 86400")
    channels = check_keys(description.get("channels"), CHANNELS, "channels")
    if not channels:
        raise Refusal("channels: names no channel (stable, testing)")
    base, entries, shares = path.resolve().parent, [], {}
    for channel, value in channels.items():
        check_keys(value, ("browser", "plugin"), f"channels.{channel}")
        if not value:
            raise Refusal(f"channels.{channel}: names neither a browser nor a plug-in release")
        if "browser" in value:
            entries += read_browser(base, value["browser"], channel)
        if "plugin" in value:
            entries += read_plugin(base, value["plugin"], channel)
        for product in ("browser", "plugin"):
            if isinstance(value.get(product), dict) and "share" in value[product]:
                shares[(product, channel)] = check_share(
                    value[product]["share"], f"channels.{channel}.{product}.share")
    warn_unreachable(entries)
    return Release(package_url, max_age, entries, shares)


def warn_unreachable(entries: list) -> None:
    """A testing-channel client is offered the newer of its variant's testing
    and stable build: a testing build older than the stable one reaches no one."""
    stable = {(e.product, e.variant): e for e in entries if e.channel == "stable"}
    for entry in entries:
        other = stable.get((entry.product, entry.variant))
        if entry.channel == "testing" and other and newer(other.version, entry.version):
            say(f"warning: {entry.where}: the testing build {entry.version} "
                f"is older than the stable build {other.version} of {entry.variant}, so "
                "it is offered to no one (testing clients get the stable one)")
