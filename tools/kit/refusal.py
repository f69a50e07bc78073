"""The one error of the release kit, and how the kit's messages are printed."""
import sys


class Refusal(Exception):
    """A description, identity or option the kit will not build from; the text says why."""


def one_line(text: str) -> str:
    """`text` with every control character (C0, DEL, C1) written as its
    escape, such as \\n or \\x1b: a path or value holding a newline or a
    terminal escape neither breaks a message in two nor acts on the
    terminal."""
    escapes = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}
    return "".join(escapes.get(c, f"\\x{ord(c):02x}") if ord(c) < 0x20 or 0x7f <= ord(c) < 0xa0
                   else c for c in text)


def say(text: str) -> None:
    """A message of the kit on standard error, one line."""
    print("release_kit: " + one_line(text), file=sys.stderr)
