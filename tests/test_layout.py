"""The engine's folders depend on each other one way only, and never on Python.

The order is the one ARCHITECTURE.md draws: a folder may include its own headers
and those of folders before it in LAYERS, never those of a folder after it.
"""
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORE = ROOT / "core"

# Bottom first; folders on one line stand side by side and include none of each other.
LAYERS = [
    {"base", "unicode"},
    {"xml"},
    {"model"},
    {"table"},
    {"style"},
    {"worksheet"},
    {"package"},
    {"encrypt", "parse"},
    {"pipeline"},
    {"stream"},
    {"arrow"},
]
RANK = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def engine_files():
    return sorted(p for p in CORE.rglob("*") if p.suffix in (".h", ".cpp"))


def test_every_engine_folder_has_a_place_in_the_order():
    folders = {p.name for p in CORE.iterdir() if p.is_dir()}
    assert folders == set(RANK)


def test_engine_includes_point_down_only():
    upward = []
    for path in engine_files():
        own = path.relative_to(CORE).parts[0]
        for target in INCLUDE.findall(path.read_text()):
            if target == "Python.h" or target.startswith("python/"):
                upward.append(f"{path.relative_to(ROOT)} includes {target}")
                continue
            if not target.startswith("core/"):
                continue
            folder = target.split("/")[1]
            if folder != own and RANK[folder] >= RANK[own]:
                upward.append(f"{path.relative_to(ROOT)} ({own}) includes {target} ({folder})")
    assert upward == []
