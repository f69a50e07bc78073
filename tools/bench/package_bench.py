#!/usr/bin/python3
"""Benchmark: makes, signs and unpacks (under Wine, as the updater starts it) a large self-extracting package and prints the times."""
# Usage: tools/bench/package_bench.py [BUILD_DIR] [MIB] [ROUNDS] [KIND]
#   BUILD_DIR  a win64-test build tree (default build/win64-test)
#   MIB        tree size in MiB (default 200): half one large file, half
#              files of 256 KiB
#   ROUNDS     unpack rounds, each into a new folder (default 3)
#   KIND       random (default: MSZIP cannot shrink it, stored blocks) or
#              text (numbered lines that MSZIP compresses, inflate's cost)
# Sets up and tears down the build tree's Wine prefix itself: do not run it
# while ctest runs in the same build tree.
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]


def timed(command, **kwargs):
    start = time.monotonic()
    result = subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL, **kwargs)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {command}\n{result.stderr.decode()}")
    return elapsed


def filler(kind: str):
    if kind == "random":
        return os.urandom
    counter = [0]

    def text(size):
        lines, total = [], 0
        while total < size:
            counter[0] += 1
            lines.append(f"{counter[0]:10d} the quick brown fox {counter[0] * 7919 % 65521}\n")
            total += len(lines[-1])
        return "".join(lines).encode()[:size]
    return text


def make_tree(root: Path, mib: int, fill):
    chunk = 1 << 20
    (root / "big").mkdir(parents=True)
    with open(root / "big" / "large.bin", "wb") as out:
        for _ in range(mib // 2):
            out.write(fill(chunk))
    for i in range((mib - mib // 2) * 4):
        (root / f"part{i // 64}").mkdir(exist_ok=True)
        (root / f"part{i // 64}" / f"file{i}.bin").write_bytes(fill(chunk // 4))


def make_signing(folder: Path):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import NameOID
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Vorn Bench")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(1)
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2)).sign(key, hashes.SHA256()))
    (folder / "cert.pem").write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    (folder / "key.pem").write_bytes(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/win64-test").resolve()
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    kind = sys.argv[4] if len(sys.argv) > 4 else "random"
    env = dict(os.environ, VORN_BUILD_DIR=str(build), VORN_WINE_DISPLAY="0")
    wine_run = [str(SOURCE / "cmake" / "wine-run.sh"), str(build / "winerun.exe")]
    work = Path(tempfile.mkdtemp(prefix="package_bench.", dir="/tmp"))
    try:
        subprocess.run([str(SOURCE / "cmake" / "wine-setup.sh")], env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        tree = work / "tree"
        make_tree(tree, mib, filler(kind))
        make_signing(work)
        script = [sys.executable, str(SOURCE / "tools" / "make_package.py")]
        package = work / "package.exe"
        t_make = timed(script + ["--stub", str(build / "vorn_package_stub.exe"),
                                 "--folder", str(tree), "--out", str(package)])
        signed = work / "signed.exe"
        t_sign = timed(script + ["--sign-only", str(package), "--out", str(signed),
                                 "--cert", str(work / "cert.pem"),
                                 "--key", str(work / "key.pem")])
        size = signed.stat().st_size / 1048576
        print(f"tree {mib} MiB {kind}, package {size:.1f} MiB")
        print(f"make_package (gcab MSZIP + append): {t_make:.2f} s")
        print(f"sign (osslsigncode sha256):         {t_sign:.2f} s")
        for i in range(rounds):
            folder = work / f"out{i}"
            windows = "Z:" + str(folder).replace("/", "\\")
            t = timed(wine_run + [str(build / "package_start.exe"),
                                  "Z:" + str(signed).replace("/", "\\"), windows], env=env)
            print(f"unpack round {i + 1}: {t:.2f} s ({mib / t:.0f} MiB/s, "
                  "including Wine process start)")
            if i == 0:
                same = subprocess.run(["diff", "-rq", str(tree), str(folder)]).returncode == 0
                print(f"unpacked tree identical: {same}")
            shutil.rmtree(folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        subprocess.run([str(SOURCE / "cmake" / "wine-teardown.sh")], env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print("usage: tools/bench/package_bench.py [BUILD_DIR] [MIB] [ROUNDS] [KIND]\n\n"
              + __doc__ + "\nSee the comment at the top of this file for the arguments.")
        sys.exit(0)
    main()
