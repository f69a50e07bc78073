"""What the kit packs or signs, checked before anything is made: Windows
programs by their PE headers, and the file names of a folder by the rules of
the package stub and of Windows' file systems."""
import os
from pathlib import Path

from make_package import read_image

# IMAGE_OPTIONAL_HEADER.Subsystem: the two a program started by CreateProcess has.
SUBSYSTEMS = {2: "GUI", 3: "console"}
# The identity in the manifest of the project's own package stub
# (chrome/installer/sfx/package_stub.manifest).
STUB_IDENTITY = b'name="VornBrowser.Package"'


def program_problem(data: bytes):
    """Why `data` is no Windows program (EXE) that CreateProcess starts, or None."""
    image = read_image(data)
    if isinstance(image, str):
        return f"not a Windows program: {image}"
    if image.dll:
        return "a DLL, not a Windows program (EXE)"
    if not image.executable:
        return "not marked as an executable image"
    if image.subsystem not in SUBSYSTEMS:
        return f"a PE of subsystem {image.subsystem}, not a Windows GUI or console program"
    return None


def stub_problem(data: bytes):
    """Why `data` is not the project's own unsigned package stub, or None."""
    problem = program_problem(data)
    if problem:
        return problem
    image = read_image(data)
    if STUB_IDENTITY not in data[:image.image_end]:
        return "not the project's package stub (vorn_package_stub.exe)"
    if image.signature != (0, 0):
        return "signed: the cabinet must go before a signature, give the unsigned stub"
    return None


# The package stub's rule for a stored name (chrome/installer/sfx/entry_name.cc),
# written again here so that a folder is refused before it is packed. A test
# runs both rules over the same names.
DEVICES = ("CON", "PRN", "AUX", "NUL")
BAD_CHARACTERS = set('<>"|?*')
ASCII_UPPER = str.maketrans("abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ")


def _device(component: str) -> bool:
    # ASCII letters only, as the stub compares them.
    base = component.split(".", 1)[0].rstrip(" ").translate(ASCII_UPPER)
    return base in DEVICES or (len(base) == 4 and base[:3] in ("COM", "LPT")
                               and "1" <= base[3] <= "9")


def stub_refusal(name: str):
    """Why the package stub refuses the stored name, or None: its rule."""
    if not name:
        return "the name or one of its folders is empty"
    if name[0] in "\\/":
        return "the name is an absolute path"
    for c in name:
        if c == ":":
            return "the name holds a drive or stream (\":\")"
        if ord(c) < 0x20 or ord(c) == 0x7F or c in BAD_CHARACTERS:
            return "the name holds a character that file names cannot hold"
    for component in name.replace("\\", "/").split("/"):
        if not component:
            return "the name or one of its folders is empty"
        if not component.strip(". "):
            return "the name climbs out of the folder (\"..\")"
        if _device(component):
            return "the name is a device name"
    return None


def windows_refusal(name: str):
    """Why Windows would not keep the name as it is, beyond the stub's rule:
    it drops a trailing dot or blank of every component."""
    for component in name.replace("\\", "/").split("/"):
        if component.endswith((".", " ")):
            return "a file or folder name ends in a dot or a blank, which Windows drops"
    return None


def folder_names(folder: Path) -> list:
    """Every file of the folder as a name relative to it, '/' between folders."""
    names = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            names.append((Path(root) / name).relative_to(folder).as_posix())
    return names


def names_problem(names: list):
    """Why the names cannot be unpacked on Windows as they are, or None:
    a name the stub refuses, one Windows would change, or two names that
    differ only in case (Windows' folders keep one of them)."""
    seen = {}
    for name in names:
        why = stub_refusal(name) or windows_refusal(name)
        if why:
            return f"{name!r}: {why}"
        parts = name.split("/")
        for depth in range(1, len(parts) + 1):
            path = "/".join(parts[:depth])
            other = seen.setdefault(path.casefold(), path)
            if other != path:
                return (f"{name!r}: {path!r} and {other!r} differ only in case, "
                        "and Windows keeps one of them")
    return None
