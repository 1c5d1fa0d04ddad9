"""The sealed world's fixtures: `world`, `make_world` and their options."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests"))
from harness.pytest_world import *  # noqa: E402,F401,F403
