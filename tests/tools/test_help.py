"""Every command of tools/ answers --help and -h with its usage and does
nothing else: exit 0, its own name in what it prints, nothing written in the
folder it runs in, and no waiting (a command that began its work instead,
such as a build or a Wine prefix, would not end within the bound)."""

import os
import subprocess
from pathlib import Path

import pytest

TOOLS = Path(__file__).resolve().parents[2] / "tools"
COMMANDS = sorted(p for p in [*TOOLS.glob("*"), *TOOLS.glob("bench/*")]
                  if p.is_file() and os.access(p, os.X_OK))


def test_the_commands_are_found():
    names = {p.name for p in COMMANDS}
    assert {"run.sh", "test.sh", "release_kit.py", "demo.py", "test_ca.py"} <= names, names


@pytest.mark.parametrize("flag", ["--help", "-h"])
@pytest.mark.parametrize("command", COMMANDS, ids=lambda p: str(p.relative_to(TOOLS)))
def test_help_is_only_help(command, flag, tmp_path):
    run = subprocess.run([str(command), flag], cwd=tmp_path, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=30)
    assert run.returncode == 0, run.stdout + run.stderr
    assert command.name in run.stdout, run.stdout + run.stderr
    assert list(tmp_path.iterdir()) == []
