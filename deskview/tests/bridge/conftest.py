"""The sealed world's fixtures (tests/e2e/conftest.py), loaded under a name
of their own: both files are named conftest."""
import importlib.util
from pathlib import Path

_path = Path(__file__).resolve().parents[3] / "tests" / "e2e" / "conftest.py"
_spec = importlib.util.spec_from_file_location("zelmo_e2e_conftest", _path)
_e2e = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_e2e)

pytest_addoption = _e2e.pytest_addoption
pytest_configure = _e2e.pytest_configure
pytest_runtest_makereport = _e2e.pytest_runtest_makereport
world_cert_cache = _e2e.world_cert_cache
make_world = _e2e.make_world
world = _e2e.world
