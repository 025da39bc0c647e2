"""write then read gives the picture back, for small generated pictures."""
import tempfile
from pathlib import Path

import numpy as np
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

import sunras

sides = st.integers(1, 9)


@st.composite
def pictures(draw):
    """(array, palette, smallest depth that holds it)"""
    shape = (draw(sides), draw(sides))
    kind = draw(st.sampled_from(["bw", "gray", "palette", "rgb", "rgba"]))
    if kind == "bw":
        return draw(hnp.arrays(np.bool_, shape)), None, 1
    if kind == "gray":
        return draw(hnp.arrays(np.uint8, shape)), None, 8
    if kind == "palette":
        entries = draw(st.integers(1, 256))
        palette = draw(hnp.arrays(np.uint8, (entries, 3)))
        indexes = draw(hnp.arrays(np.uint8, shape, elements=st.integers(0, entries - 1)))
        return indexes, palette, 1 if entries <= 2 else 4 if entries <= 16 else 8
    channels = 3 if kind == "rgb" else 4
    return draw(hnp.arrays(np.uint8, shape + (channels,))), None, 24 if channels == 3 else 32


def looks(array, palette):
    if array.dtype == np.bool_:
        gray = np.where(array, 255, 0).astype(np.uint8)
        return np.stack([gray] * 3, axis=-1)
    if palette is not None:
        return palette[array]
    if array.ndim == 2:
        return np.stack([array] * 3, axis=-1)
    return array


def as_read(pixels):
    return np.stack([pixels] * 3, axis=-1) if pixels.ndim == 2 else pixels


@settings(max_examples=60, deadline=None, database=None)
@given(pictures(), st.sampled_from([None, 1, 4, 8, 24, 32]), st.booleans())
def test_write_then_read(picture, depth, rle):
    array, palette, smallest = picture
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "x.ras"
        try:
            sunras.write(path, array, depth=depth, rle=rle, palette=palette)
        except sunras.ConversionError:
            # Refused only where the depth cannot hold the picture's colors.
            colors = np.unique(looks(array, palette).reshape(-1, looks(array, palette).shape[-1]),
                               axis=0)
            assert depth is not None and depth < smallest
            assert len(colors) > (1 << depth) or (array.ndim == 3 and array.shape[2] == 4)
            return
        # The saver puts the pad byte first; told so, the reader takes it
        # there (found automatically, a tiny picture can leave it open).
        back = as_read(sunras.read(path, pad="first"))
    want = looks(array, palette)
    if want.shape[-1] == 4 and back.shape[-1] == 3:
        # An alpha lane of one value throughout reads back as its colors.
        assert (want[..., 3] == want[0, 0, 3]).all()
        want = want[..., :3]
    np.testing.assert_array_equal(back, want)
