"""Screenshots of the progress dialog in all twelve languages, for a person
to look at: <build>/screenshots/dialog-<lang>-<scene>.png. Each shot is of
the real dialog (dialog_host.exe) filled with typical lines; the test checks
that the window was found at its size and that its list was drawn (blue
text on white), not how it looks."""

import os
import subprocess
import time

import pytest

from conftest import VisibleRun
from job_results import R

# lang value, LanguageIndex, the window caption (the catalogue's title row).
LANGUAGES = [
    ("en", 0, "Check for update"),
    ("zh-CN", 1, "检查更新"),
    ("zh-TW", 2, "檢查更新"),
    ("ru", 3, "Проверить обновления"),
    ("de", 4, "Auf Aktualisierungen prüfen"),
    ("fr", 5, "Vérifier les mises à jour"),
    ("ja", 6, "アップデートを確認"),
    ("pl", 7, "Sprawdź aktualizację"),
    ("pt-BR", 8, "Verificar por atualização"),
    ("el", 9, "Έλεγχος για ενημερώσεις"),
    ("vi", 10, "Kiểm tra cập nhật"),
    ("uk", 11, "Перевірити оновлення"),
]

SCENES = {
    # A browser installer downloaded and waiting: all three buttons.
    "download": """\
notify 0 1.2.3.4
notify 1
notify 2 2.0.0.1
notify 3 45
notify 3 100
notify 4 C:\\Temp\\vorn_setup.exe
sleep 60000
""",
    # The browser up to date, a Flash update that failed: the result lines.
    "results": f"""\
notify 0 1.2.3.4
notify 1
notify 6 {R.UP_TO_DATE}
notify 7 31.0.0.1
notify 8
notify 9 32.0.0.2
notify 10 100
notify 11 C:\\Temp\\flash.exe
notify 12
notify 13 {R.FLASH_UNTRUSTED}
sleep 60000
""",
}
SCENE_LINES = {"download": 5, "results": 10}


def shoot(display_number: str, rect, path):
    left, top, right, bottom = rect
    geometry = f"{right - left}x{bottom - top}+{left}+{top}"
    # /usr/bin/import: the convert first on PATH may be a stand-in.
    subprocess.run(["/usr/bin/import", "-display", f":{display_number}", "-window", "root",
                    "-crop", geometry, "+repage", str(path)], check=True, timeout=30)


def colours(path) -> dict:
    """Pixel counts of white and of blue (text) in the image."""
    out = subprocess.run(["/usr/bin/convert", str(path), "-depth", "8", "-format", "%c",
                          "histogram:info:-"], capture_output=True, check=True,
                         timeout=60).stdout.decode()
    white = blue = 0
    for line in out.splitlines():
        # "   1234: (  0,  0,255) #0000FF srgb(0,0,255)"
        count, _, rest = line.partition(":")
        if "#" not in rest:
            continue
        colour = rest.split("#", 1)[1][:6]
        r, g, b = (int(colour[i:i + 2], 16) for i in (0, 2, 4))
        if (r, g, b) == (255, 255, 255):
            white += int(count)
        elif b > 160 and r < 128 and g < 128:
            blue += int(count)
    return {"white": white, "blue": blue}


@pytest.mark.parametrize("scene", sorted(SCENES))
@pytest.mark.parametrize("lang,index,caption", LANGUAGES)
def test_screenshot(display, tmp_path, lang, index, caption, scene):
    wine = display
    if not os.path.exists("/usr/bin/import"):
        pytest.skip("imagemagick is not installed")
    out_dir = wine.build_dir / "screenshots"
    out_dir.mkdir(exist_ok=True)
    script = tmp_path / "script.txt"
    script.write_text(SCENES[scene], encoding="utf-8")
    with VisibleRun(wine, caption, "dialog_host.exe", f"--language={index}",
                    f"--script={wine.windows_path(script)}") as run:
        dump = run.wait_lines(SCENE_LINES[scene])
        assert len(dump["lines"]) == SCENE_LINES[scene], dump["lines"]
        path = out_dir / f"dialog-{lang}-{scene}.png"
        left, top, right, bottom = dump["rect"]
        display_number = (wine.build_dir / "xvfb.display").read_text().strip()
        # The list is painted after its lines are added: shoot until it is
        # (bounded), not after a fixed pause.
        end = time.monotonic() + 30
        while True:
            shoot(display_number, dump["rect"], path)
            counts = colours(path)
            if counts["blue"] > 200 or time.monotonic() > end:
                break
            time.sleep(0.1)
        assert path.stat().st_size > 1000
        assert counts["white"] > (right - left) * (bottom - top) // 4, counts
        assert counts["blue"] > 200, counts
        run.click(3)
