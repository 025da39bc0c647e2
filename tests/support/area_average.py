"""The oracle of scaled reads: a picture made smaller by the area average,
in NumPy, for the tests of every host that scales while the rows arrive."""
import numpy as np


def area_average(array, width, height):
    """An (H, W, channels) uint8 array at width x height, each new pixel
    the average of the pixels it covers (columns floor(x * W / width) up to
    floor((x + 1) * W / width), at least one; rows alike), colors weighted
    by alpha where there is one, rounded to the nearest. An (H, W) array of
    gray levels as well."""
    if array.ndim == 2:
        return area_average(array[:, :, None], width, height)[:, :, 0]

    def starts(new, old):
        return np.arange(new) * old // new

    def summed(values):
        rows = np.add.reduceat(values, starts(height, values.shape[0]), axis=0)
        return np.add.reduceat(rows, starts(width, values.shape[1]), axis=1)

    ys, xs = starts(height, array.shape[0]), starts(width, array.shape[1])
    ends_y = np.maximum(np.append(ys[1:], array.shape[0]), ys + 1)
    ends_x = np.maximum(np.append(xs[1:], array.shape[1]), xs + 1)
    counts = ((ends_y - ys)[:, None] * (ends_x - xs)[None, :])[:, :, None]
    pixels = array.astype(np.uint64)
    if array.shape[2] == 4:
        alpha = summed(pixels[:, :, 3:])
        colors = summed(pixels[:, :, :3] * pixels[:, :, 3:])
        rgb = np.where(alpha > 0, (colors + alpha // 2) // np.maximum(alpha, 1), 0)
        return np.concatenate([rgb, (alpha + counts // 2) // counts], axis=2).astype(np.uint8)
    return ((summed(pixels) + counts // 2) // counts).astype(np.uint8)
