"""The build backend of ``pip install ./python``: the hooks of the project's
own backend, ``packaging/pep517_backend.py`` in the tree this folder belongs
to, which builds the package from the whole tree (this folder alone holds
too little to build it)."""
import importlib.util
from pathlib import Path

_PATH = Path(__file__).resolve().parent.parent / "packaging" / "pep517_backend.py"
if not _PATH.is_file():
    raise ImportError(f"{_PATH} is missing: the python/ folder builds only inside the sunras "
                      f"source tree; run `pip install .` from the project's root")
_spec = importlib.util.spec_from_file_location("pep517_backend", _PATH)
_backend = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_backend)

get_requires_for_build_wheel = _backend.get_requires_for_build_wheel
get_requires_for_build_sdist = _backend.get_requires_for_build_sdist
prepare_metadata_for_build_wheel = _backend.prepare_metadata_for_build_wheel
build_wheel = _backend.build_wheel
build_sdist = _backend.build_sdist
