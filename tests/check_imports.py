#!/usr/bin/python3
"""Checks how a Windows program reaches its DLLs, from its PE image.

Load-time imports (the import table) may name KnownDLLs only: Windows takes
every other DLL a program imports from the program's own folder first, and a
DLL planted beside the program would run in it. Delay-loaded DLLs (bound on
their first call, after the program has limited the DLL search to System32)
may name any Windows system DLL, but nothing that would have to ship beside
the program, such as a compiler's runtime DLL.

Usage: check_imports.py PROGRAM.exe...   (exit status 0 when all pass)
"""

import struct
import sys

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs: the
# entries a 64-bit program can import that every supported Windows has, from
# Windows 7 on. combase, coml2, shcore (none of them on Windows 7) and
# gdiplus (side by side there, not a known DLL) joined the list later, so a
# program that imports them at load time would take them from its own
# folder on Windows 7.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll",
    "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll",
    "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll",
    "sechost.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "wldap32.dll", "ws2_32.dll",
}
# System DLLs outside that list which the programs may delay-load.
OTHER_SYSTEM_DLLS = {
    "bcrypt.dll", "cabinet.dll", "comctl32.dll", "crypt32.dll", "version.dll",
    "winhttp.dll", "wininet.dll", "wintrust.dll",
}

IMPORT_DIRECTORY = 1
DELAY_IMPORT_DIRECTORY = 13


class Image:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != 0x20B:
            raise ValueError("not a 64-bit image")
        self.size_of_image = struct.unpack_from("<I", data, optional + 56)[0]
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", data, table + 40 * i + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset, raw_size))

    def directory(self, index: int):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva: int):
        """File offset of an address in the image, None when not in the file."""
        for address, size, raw_offset, raw_size in self.sections:
            if address <= rva < address + size and rva - address < raw_size:
                return raw_offset + rva - address
        return None

    def string(self, rva: int):
        at = self.offset(rva)
        if at is None:
            return None
        end = self.data.find(b"\0", at, at + 256)
        if end == -1:
            return None
        try:
            return self.data[at:end].decode("ascii")
        except UnicodeDecodeError:
            return None

    def imports(self) -> list:
        rva, size = self.directory(IMPORT_DIRECTORY)
        names = []
        if rva == 0:
            return names
        at = self.offset(rva)
        # 20-byte descriptors up to an all-zero one; the name at offset 12.
        while at is not None and at + 20 <= len(self.data):
            descriptor = struct.unpack_from("<5I", self.data, at)
            if descriptor == (0, 0, 0, 0, 0):
                break
            names.append(self.string(descriptor[3]) or f"<unreadable name at {descriptor[3]:#x}>")
            at += 20
        return names

    def delay_imports(self) -> list:
        """The DLLs of the delay-load descriptors (32 bytes each: attributes
        1, then the addresses of the DLL name, its module handle, its
        import address and name tables, ...). MSVC's linker points the
        delay-import directory at them; GNU ld leaves that directory empty,
        so there the image is searched for them."""
        rva, _ = self.directory(DELAY_IMPORT_DIRECTORY)
        if rva:
            names = []
            at = self.offset(rva)
            while at is not None and at + 32 <= len(self.data):
                descriptor = struct.unpack_from("<8I", self.data, at)
                if descriptor[1] == 0:
                    break
                names.append(self.string(descriptor[1]) or "<unreadable>")
                at += 32
            return names
        names = []
        for at in range(0, len(self.data) - 32, 4):
            if self.data[at:at + 4] != b"\x01\0\0\0":
                continue
            _, name, module, iat, int_table = struct.unpack_from("<5I", self.data, at)
            if not all(0 < value < self.size_of_image for value in (name, module, iat, int_table)):
                continue
            text = self.string(name)
            if text and text.lower().endswith(".dll") and text.isprintable():
                names.append(text)
        return names


def check(path: str) -> bool:
    with open(path, "rb") as f:
        image = Image(f.read())
    imports = sorted({name.lower() for name in image.imports()})
    delayed = sorted({name.lower() for name in image.delay_imports()})
    print(f"{path}:")
    print("  imports at load time:", " ".join(imports) or "none")
    print("  delay-loaded:", " ".join(delayed) or "none")
    good = True
    for name in imports:
        if name not in KNOWN_DLLS:
            kind = "a system DLL" if name in OTHER_SYSTEM_DLLS else "no system DLL"
            print(f"  imported at load time, but not a KnownDLL ({kind}): {name}")
            good = False
    for name in delayed:
        if name not in KNOWN_DLLS and name not in OTHER_SYSTEM_DLLS:
            print(f"  delay-loaded, but not a system DLL: {name}")
            good = False
    return good


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    results = [check(path) for path in sys.argv[1:]]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
