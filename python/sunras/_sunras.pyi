# The native part of sunras (python/src/module.cpp); sunras/__init__.py
# checks the arguments and documents the API.
from typing import Any, Optional

import numpy as np

LARGEST_SIDE: int
MAGIC: bytes

def probe(path: bytes | int) -> dict[str, Any]: ...
def load(path: bytes | int, pad: str, mode: str, out: Optional[np.ndarray] = None,
         max_size: Optional[tuple[int, int]] = None
         ) -> tuple[np.ndarray, Optional[np.ndarray], dict[str, Any]]: ...
def input_limit(head: bytes) -> Optional[int]: ...
def read_palette(path: bytes | int) -> Optional[np.ndarray]: ...
def save(path: bytes, pixels: np.ndarray, kind: str, depth: int, rle: bool,
         palette: Optional[np.ndarray], replace: bool) -> None: ...
