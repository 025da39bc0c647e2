"""The build backend of the sunras Python package (PEP 517), for
``pip install .`` from the project's root.

CMake builds the extension (``python/``, with the filter, the kernel and the
shared host code it links) in a temporary folder, outside the source tree;
``cmake --install`` of its ``sunras_python`` component lays the package out,
with the filter's and the kernel's libraries beside the extension; this
module zips that into a wheel. It uses the standard library alone, so pip
has nothing to fetch for the build: ``pip install .`` works offline, with
or without build isolation.

Config settings (``pip install -C KEY=VALUE .``, or
``--config-settings``): ``build-dir`` keeps CMake's build in that folder
instead of a temporary one; ``build-type`` (default ``Release``);
``cmake-args``, more arguments for CMake's configure, split as a shell
would. ``CMAKE_BUILD_PARALLEL_LEVEL`` sets the number of compile jobs
(default: the number of cores).
"""
from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile
from pathlib import Path
from typing import Any, Optional

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "sunras"


def _project() -> dict[str, Any]:
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _version() -> str:
    """The version is the CMake project's, in one place."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*sunras\s+VERSION\s+([0-9][0-9.]*)", text)
    if found is None:
        raise RuntimeError("no project(sunras VERSION ...) in CMakeLists.txt")
    return found.group(1)


def _dist_name() -> str:
    return f"{PACKAGE}-{_version()}"


def _metadata() -> str:
    project = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_version()}",
             f"Summary: {project['description']}",
             f"Requires-Python: {project['requires-python']}",
             f"License: {project['license']['text']}"]
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    for extra, needs in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f"Requires-Dist: {d}; extra == \"{extra}\"" for d in needs]
    return "\n".join(lines) + "\n"


def _tag() -> str:
    """The wheel's tag: this interpreter, its ABI and platform (the
    extension is built for them)."""
    interpreter = {"cpython": "cp"}.get(sys.implementation.name, sys.implementation.name)
    version = f"{interpreter}{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{version}-{version}{sys.abiflags}-{platform}"


def _wheel_file() -> str:
    return f"Wheel-Version: 1.0\nGenerator: sunras pep517_backend\nRoot-Is-Purelib: false\n" \
           f"Tag: {_tag()}\n"


def _write_dist_info(folder: Path) -> str:
    name = f"{_dist_name()}.dist-info"
    (folder / name).mkdir(parents=True, exist_ok=True)
    (folder / name / "METADATA").write_text(_metadata(), encoding="utf-8")
    (folder / name / "WHEEL").write_text(_wheel_file(), encoding="utf-8")
    shutil.copyfile(ROOT / "LICENSE", folder / name / "LICENSE")
    return name


def _run(command: list[str]) -> None:
    print("+", shlex.join(command), flush=True)
    subprocess.run(command, check=True)


def _build_package(staging: Path, settings: dict[str, Any]) -> None:
    """Builds the extension and installs the package folder into staging."""
    kept = settings.get("build-dir")
    build = Path(kept).resolve() if kept else Path(tempfile.mkdtemp(prefix="sunras-wheel-"))
    try:
        _run(["cmake", "-S", str(ROOT), "-B", str(build),
              f"-DCMAKE_BUILD_TYPE={settings.get('build-type', 'Release')}",
              "-DSUNRAS_BUILD_TESTS=OFF", "-DSUNRAS_BUILD_TOOLS=OFF", "-DSUNRAS_BUILD_BENCH=OFF",
              "-DSUNRAS_PYTHON=ON", "-DSUNRAS_PYTHON_WHEEL=ON",
              "-DSUNRAS_PYTHON_INSTALL_DIR=.", f"-DPython3_EXECUTABLE={sys.executable}",
              *shlex.split(settings.get("cmake-args", ""))])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        _run(["cmake", "--build", str(build), "--target", "sunras_python", "--parallel", jobs])
        _run(["cmake", "--install", str(build), "--component", "sunras_python",
              "--prefix", str(staging)])
    finally:
        if not kept:
            shutil.rmtree(build, ignore_errors=True)


def _wheel_members(staging: Path) -> list[tuple[str, Path]]:
    """(name in the wheel, file) for what was installed. A symbolic link
    (a library's soname) is stored as the file it names, under its own name,
    and the file it names is left out: a wheel holds no links."""
    linked = {p.resolve() for p in staging.rglob("*") if p.is_symlink()}
    members = []
    for path in sorted(staging.rglob("*")):
        if path.is_dir() or (not path.is_symlink() and path.resolve() in linked):
            continue
        members.append((path.relative_to(staging).as_posix(), path.resolve()))
    return members


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings: Optional[dict[str, Any]] = None) -> list[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict[str, Any]] = None) -> list[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[dict[str, Any]] = None) -> str:
    return _write_dist_info(Path(metadata_directory))


def build_wheel(wheel_directory: str, config_settings: Optional[dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    with tempfile.TemporaryDirectory(prefix="sunras-staging-") as folder:
        staging = Path(folder) / "root"
        _build_package(staging, config_settings or {})
        dist_info = _write_dist_info(staging)
        wheel_name = f"{_dist_name()}-{_tag()}.whl"
        records = []
        with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w",
                             zipfile.ZIP_DEFLATED) as wheel:
            for name, path in _wheel_members(staging):
                data = path.read_bytes()
                info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
                info.external_attr = (0o755 if os.access(path, os.X_OK) else 0o644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(info, data)
                records.append(_record_line(name, data))
            records.append(f"{dist_info}/RECORD,,")
            wheel.writestr(f"{dist_info}/RECORD", "\n".join(records) + "\n")
    return wheel_name


def _source_files() -> list[str]:
    """The tree's files as git knows them; without git, every file but
    build folders and caches."""
    try:
        listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True,
                                capture_output=True).stdout
        return sorted(n for n in listed.decode().split("\0") if n and (ROOT / n).is_file())
    except (OSError, subprocess.CalledProcessError):
        skipped = re.compile(r"^(build[^/]*|\.git|.*__pycache__)(/|$)")
        return sorted(p.relative_to(ROOT).as_posix() for p in ROOT.rglob("*")
                      if p.is_file() and not skipped.match(p.relative_to(ROOT).as_posix()))


def build_sdist(sdist_directory: str, config_settings: Optional[dict[str, Any]] = None) -> str:
    name = f"{_dist_name()}.tar.gz"
    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for file in _source_files():
            sdist.add(ROOT / file, arcname=f"{_dist_name()}/{file}", recursive=False)
        info = tarfile.TarInfo(f"{_dist_name()}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return name
