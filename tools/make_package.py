#!/usr/bin/python3
"""Makes a self-extracting package (a folder's tree as an MSZIP cabinet after the package stub) and signs packages or other files with osslsigncode.

  make_package.py --stub vorn_package_stub.exe --folder DIR --out OUT.exe [signing]
  make_package.py --sign-only IN --out OUT [signing]

signing:  --cert CHAIN.pem --key KEY.pem  |  --pkcs12 FILE
          [--password-env NAME] [--description TEXT] [--url URL]

The password of the key or PKCS#12 file is read from the environment
variable NAME and handed to osslsigncode through a pipe, never on a command
line. Nothing is written to OUT unless every step succeeded. Exit codes:
0 done, 1 refused input or a failed tool (the reason on standard error).
"""

import argparse
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

GCAB = "gcab"
OSSLSIGNCODE = "osslsigncode"
# A cabinet folder holds at most 65535 files, and FDI reads a cabinet of at
# most 2 GiB (its seek offsets are signed 32-bit).
MAX_FILES = 65535
MAX_CABINET = 0x7FFFFFFF
# FDI keeps a stored name in a buffer of 256 bytes, its terminator included.
MAX_NAME_BYTES = 255


class Refused(Exception):
    """Bad input or a failed tool: the message says which."""


# IMAGE_FILE_HEADER.Characteristics
EXECUTABLE_IMAGE = 0x0002
DLL = 0x2000


@dataclass
class Image:
    """The facts of a PE file the kit relies on."""
    dll: bool
    executable: bool
    subsystem: int
    image_end: int         # end of the last section's raw data
    signature: tuple       # (offset, size) of the certificate table, (0, 0) if unsigned


def read_image(data: bytes):
    """The Image of a PE file, or a text saying why it is none."""
    def u16(at):
        return struct.unpack_from("<H", data, at)[0]

    def u32(at):
        return struct.unpack_from("<I", data, at)[0]

    try:
        if data[:2] != b"MZ":
            return "it has no MZ header"
        pe = u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            return "it has no PE header"
        count, optional_size, characteristics = u16(pe + 6), u16(pe + 20), u16(pe + 22)
        optional = pe + 24
        directories = {0x10B: 96, 0x20B: 112}.get(u16(optional))
        if directories is None:
            return "its optional header is of no known kind"
        subsystem = u16(optional + 68)
        signature = (0, 0)
        if u32(optional + directories - 4) > 4:
            signature = struct.unpack_from("<II", data, optional + directories + 32)
        table = optional + optional_size
        end, sections = table + 40 * count, 0
        for i in range(count):
            raw_size, raw_pointer = struct.unpack_from("<II", data, table + 40 * i + 16)
            if raw_size:
                sections += 1
                end = max(end, raw_pointer + raw_size)
    except struct.error:
        return "its headers are cut off"
    if end > len(data):
        return f"its sections end at byte {end}, after the file's end ({len(data)} bytes)"
    if not sections:
        return "it has no section with code or data"
    return Image(bool(characteristics & DLL), bool(characteristics & EXECUTABLE_IMAGE),
                 subsystem, end, signature)




def pe_layout(data: bytes):
    """(end of the last section's raw data, certificate table offset, size)
    of a PE image, or Refused."""
    image = read_image(data)
    if isinstance(image, str):
        raise Refused(f"not a Windows program ({image})")
    return image.image_end, image.signature[0], image.signature[1]


def check_stub(stub: Path) -> bytes:
    if not stub.is_file():
        raise Refused(f"stub {stub} is missing")
    data = stub.read_bytes()
    end, table, table_size = pe_layout(data)
    if table or table_size:
        raise Refused(f"stub {stub} is signed: the cabinet must go before a signature, "
                      "sign the package instead")
    if end != len(data):
        raise Refused(f"stub {stub} has {len(data) - end} bytes after its image "
                      "(a symbol table or another payload); use a stripped stub")
    return data


def tree_files(folder: Path) -> list:
    """The folder's files as cabinet names ('/' separated, sorted), or
    Refused for a missing or empty folder and for entries a cabinet cannot
    carry faithfully."""
    if not folder.is_dir():
        raise Refused(f"folder {folder} is missing or not a folder")
    names, empty_folders = [], []
    for root, dirs, files in os.walk(folder):
        root_path = Path(root)
        for name in dirs + files:
            path = root_path / name
            mode = path.lstat().st_mode
            relative = path.relative_to(folder).as_posix()
            if stat.S_ISLNK(mode):
                raise Refused(f"{relative} is a symbolic link; a package holds plain files only")
            if stat.S_ISDIR(mode):
                if not any(path.iterdir()):
                    empty_folders.append(relative)
            elif not stat.S_ISREG(mode):
                raise Refused(f"{relative} is not a plain file")
            else:
                if relative.startswith("-") or "\\" in relative or ":" in relative:
                    raise Refused(f"{relative}: a package entry cannot hold '\\' or ':' "
                                  "or start with '-'")
                try:
                    encoded = relative.encode("utf-8")
                except UnicodeEncodeError:
                    raise Refused(f"{relative!r}: a package entry's name must be UTF-8") from None
                if len(encoded) > MAX_NAME_BYTES:
                    raise Refused(f"{relative}: a package entry's name (with its folders) "
                                  f"holds at most {MAX_NAME_BYTES} bytes")
                names.append(relative)
    if not names:
        raise Refused(f"folder {folder} holds no files")
    if len(names) > MAX_FILES:
        raise Refused(f"folder {folder} holds {len(names)} files, more than a cabinet holds")
    for relative in empty_folders:
        print(f"make_package: warning: empty folder {relative} is not packed "
              "(a cabinet holds files only)", file=sys.stderr)
    return sorted(names)


def run_tool(command: list, cwd=None, stdin_text=None, hidden_env=None):
    # The tools need no password in their environment: the one variable that
    # holds it is left out.
    env = {k: v for k, v in os.environ.items() if k != hidden_env}
    try:
        result = subprocess.run(command, cwd=cwd, capture_output=True, env=env,
                                input=stdin_text.encode() if stdin_text is not None else None,
                                stdin=None if stdin_text is not None else subprocess.DEVNULL)
    except FileNotFoundError:
        raise Refused(f"{command[0]} is not installed") from None
    if result.returncode != 0:
        output = (result.stderr or result.stdout).decode(errors="replace").strip()
        raise Refused(f"{command[0]} failed (exit {result.returncode}): {output}")


def dated_copy(folder: Path, names: list, epoch: int, work: Path) -> Path:
    """A copy of the folder's files, each with the modification time `epoch`:
    the cabinet stores every file's time, and the vendor's own files keep theirs."""
    copy = work / "tree"
    for name in names:
        target = copy / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(folder / name, target)
        os.utime(target, (epoch, epoch))
    return copy


def make_cabinet(folder: Path, names: list, cabinet: Path, password_env=None, epoch=None):
    """The folder's files as an MSZIP cabinet; with `epoch` (seconds since
    1970), every stored time is that one, so the same files make the same
    cabinet bytes."""
    if epoch is not None:
        folder = dated_copy(folder, names, epoch, cabinet.parent)
    run_tool([GCAB, "-c", "-z", str(cabinet.resolve()), "--", *names], cwd=folder,
             hidden_env=password_env)
    if cabinet.stat().st_size > MAX_CABINET:
        raise Refused("the cabinet is larger than 2 GiB")


@dataclass
class Signing:
    """A signing identity as osslsigncode takes it: a PEM chain (signer
    first) and key, or a PKCS#12 file; the password, if any, in the
    environment variable `password_env`."""
    cert: Optional[str] = None
    key: Optional[str] = None
    pkcs12: Optional[str] = None
    password_env: Optional[str] = None
    description: Optional[str] = None
    url: Optional[str] = None
    signing_time: Optional[int] = None   # seconds since 1970; the clock's when None
    timestamp_url: Optional[str] = None  # an RFC 3161 timestamp authority

    @property
    def wanted(self) -> bool:
        return bool(self.cert or self.key or self.pkcs12)


def signing_arguments(signing: Signing) -> tuple:
    """(osslsigncode options, text for its standard input or None)."""
    if signing.pkcs12:
        if signing.cert or signing.key:
            raise Refused("give either --pkcs12 or --cert and --key")
        if not Path(signing.pkcs12).is_file():
            raise Refused(f"PKCS#12 file {signing.pkcs12} is missing")
        options = ["-pkcs12", str(signing.pkcs12)]
    else:
        if not (signing.cert and signing.key):
            raise Refused("signing needs --cert and --key, or --pkcs12")
        for what, path in (("certificate chain", signing.cert), ("key", signing.key)):
            if not Path(path).is_file():
                raise Refused(f"{what} {path} is missing")
        options = ["-certs", str(signing.cert), "-key", str(signing.key)]
    password = None
    if signing.password_env:
        password = os.environ.get(signing.password_env)
        if password is None:
            raise Refused(f"environment variable {signing.password_env} is not set")
        # "-" reads the password from standard input: it never shows in ps.
        options += ["-readpass", "-"]
    if signing.description:
        options += ["-n", signing.description]
    if signing.url:
        options += ["-i", signing.url]
    if signing.signing_time is not None:
        options += ["-time", str(signing.signing_time)]
    if signing.timestamp_url:
        options += ["-ts", signing.timestamp_url]
    return options, password


def sign(source: Path, target: Path, signing: Signing):
    options, password = signing_arguments(signing)
    run_tool([OSSLSIGNCODE, "sign", "-h", "sha256", *options,
              "-in", str(source), "-out", str(target)],
             stdin_text=password + "\n" if password is not None else None,
             hidden_env=signing.password_env)


def build_package(stub_path: Path, folder: Path, signing: Signing, work: Path,
                  epoch=None) -> Path:
    """Makes the package inside `work`; returns its path."""
    stub = check_stub(stub_path)
    names = tree_files(folder)
    if signing.wanted:
        signing_arguments(signing)  # refuse bad signing options before the slow part
    cabinet = work / "payload.cab"
    make_cabinet(folder, names, cabinet, signing.password_env, epoch)
    package = work / "package.exe"
    with open(package, "wb") as out:
        out.write(stub)
        with open(cabinet, "rb") as cab:
            while chunk := cab.read(1 << 20):
                out.write(chunk)
    if not signing.wanted:
        return package
    signed = work / "signed.exe"
    sign(package, signed, signing)
    return signed


def build_signed(source: Path, signing: Signing, work: Path) -> Path:
    """Signs `source` into `work`; returns the signed file's path."""
    if not source.is_file():
        raise Refused(f"input {source} is missing")
    if not signing.wanted:
        raise Refused("--sign-only needs signing options")
    signed = work / "signed"
    sign(source, signed, signing)
    return signed


def write_whole(out: Path, make) -> None:
    """Runs make(work) in a scratch folder beside `out` and moves its result
    to `out`, so that `out` appears whole or not at all (the rename stays on
    one file system). Refused when `out` cannot be written there."""
    if out.is_dir():
        raise Refused(f"{out} is a folder")
    out_dir = out.resolve().parent
    if not out_dir.is_dir():
        raise Refused(f"folder {out_dir} of --out is missing")
    with tempfile.TemporaryDirectory(prefix=".make_package.", dir=out_dir) as work:
        result = make(Path(work))
        result.chmod(0o644)
        os.replace(result, out)


def make_package(stub: Path, folder: Path, out: Path, signing: Signing = Signing(),
                 epoch=None) -> None:
    """Writes the self-extracting package of `folder` to `out`, signed when
    `signing` names an identity; Refused with the reason otherwise. With
    `epoch`, the cabinet's times are that one (see make_cabinet)."""
    write_whole(Path(out), lambda work: build_package(Path(stub), Path(folder), signing, work,
                                                      epoch))


def sign_file(source: Path, out: Path, signing: Signing) -> None:
    """Writes `source` signed by `signing` to `out`; Refused otherwise."""
    write_whole(Path(out), lambda work: build_signed(Path(source), signing, work))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="make_package.py",
        description="Makes and signs self-extracting packages.")
    parser.add_argument("--stub", help="the package stub program (vorn_package_stub.exe)")
    parser.add_argument("--folder", help="the tree to pack")
    parser.add_argument("--sign-only", metavar="IN", help="sign IN instead of making a package")
    parser.add_argument("--out", required=True, help="the package or signed file to write")
    parser.add_argument("--cert", help="PEM certificate chain, signer first")
    parser.add_argument("--key", help="PEM private key of the signer")
    parser.add_argument("--pkcs12", help="PKCS#12 file with key and chain")
    parser.add_argument("--password-env", metavar="NAME",
                        help="environment variable that holds the key's password")
    parser.add_argument("--description", help="signed program description (osslsigncode -n)")
    parser.add_argument("--url", help="signed program URL (osslsigncode -i)")
    return parser.parse_args(argv)


def main(argv=None) -> int:
    args = parse_arguments(argv)
    signing = Signing(args.cert, args.key, args.pkcs12, args.password_env, args.description,
                      args.url)
    try:
        if args.sign_only:
            sign_file(Path(args.sign_only), Path(args.out), signing)
        elif args.stub and args.folder:
            make_package(Path(args.stub), Path(args.folder), Path(args.out), signing)
        else:
            raise Refused("give --stub and --folder (or --sign-only)")
    except Refused as refusal:
        print(f"make_package: {refusal}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
