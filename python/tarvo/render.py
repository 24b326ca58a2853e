"""The field as an RGB image, drawn with NumPy: no window and no toolkit.

The layout, proportions and colours are the desktop field view's: the area
shown runs from (-200, -100) to (1500, 1000) in field units, with the lines
(6 units wide for the outline, the halfway line and the goal areas, 5 for
the corner bevels, 3 for the 100-unit grid and the goals), robots as
squares turned to their heading and the ball as a disc. Bodies show in the
colours a person sees on the desktop, which draws them by exclusive-or over
the grass: team 1 (255, 128, 0), team 2 (0, 127, 255), the ball (255, 255, 0).
"""

from typing import Any

import numpy as np
import numpy.typing as npt

__all__ = ["field_image", "GRASS", "LINES", "TEAM1", "TEAM2", "BALL"]

GRASS = (0, 128, 0)
LINES = (255, 255, 255)
TEAM1 = tuple(c ^ g for c, g in zip((255, 0, 0), GRASS))
TEAM2 = tuple(c ^ g for c, g in zip((0, 255, 255), GRASS))
BALL = tuple(c ^ g for c, g in zip((255, 127, 0), GRASS))

_ORIGIN = (-200, -100)
_EXTENT = (1700, 1100)


def _segments():
    """The field's lines as (x0, y0, x1, y1, width) in field units."""
    out = []

    def rect(x0, y0, x1, y1, w):
        out.extend([(x0, y0, x1, y0, w), (x1, y0, x1, y1, w), (x1, y1, x0, y1, w),
                    (x0, y1, x0, y0, w)])

    rect(0, 0, 1300, 900, 6)
    out.append((650, 0, 650, 900, 6))
    for x0, x1 in ((0, 150), (1300, 1150)):
        out.extend([(x0, 200, x1, 200, 6), (x1, 200, x1, 700, 6), (x1, 700, x0, 700, 6)])
    out.extend([(0, 70, 70, 0, 5), (1300, 70, 1230, 0, 5), (0, 830, 70, 900, 5),
                (1300, 830, 1230, 900, 5)])
    for x in range(150, 1151, 100):
        out.append((x, 0, x, 900, 3))
    for y in range(100, 801, 100):
        out.append((0, y, 1300, y, 3))
    rect(-100, 300, 0, 600, 3)
    rect(1300, 300, 1400, 600, 3)
    return out


_BACKGROUNDS = {}


def _background(width: int, height: int) -> npt.NDArray[np.uint8]:
    key = (width, height)
    if key not in _BACKGROUNDS:
        img = np.empty((height, width, 3), dtype=np.uint8)
        img[:] = GRASS
        fx, fy = _grid(width, height)
        for x0, y0, x1, y1, w in _segments():
            dx, dy = x1 - x0, y1 - y0
            length2 = float(dx * dx + dy * dy)
            t = np.clip(((fx - x0) * dx + (fy - y0) * dy) / length2, 0, 1)
            near = np.hypot(fx - (x0 + t * dx), fy - (y0 + t * dy)) <= w / 2
            img[near] = LINES
        _BACKGROUNDS[key] = img
    return _BACKGROUNDS[key]


def _grid(width: int, height: int) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """Field coordinates of each pixel's centre."""
    sx = _EXTENT[0] / width
    sy = _EXTENT[1] / height
    fx = _ORIGIN[0] + (np.arange(width) + 0.5) * sx
    fy = _ORIGIN[1] + (np.arange(height) + 0.5) * sy
    return fx[None, :], fy[:, None]


def field_image(bodies: npt.NDArray[Any], width: int = 680) -> npt.NDArray[np.uint8]:
    """An (H, W, 3) uint8 image of the field with the bodies of a
    ``tarvo.body_dtype`` array (entries -3..3 in index order); the height
    follows the field view's proportions (1700 x 1100 field units)."""
    width = int(width)
    if width < 17:
        raise ValueError("width must be at least 17 pixels")
    height = max(1, round(width * _EXTENT[1] / _EXTENT[0]))
    img = _background(width, height).copy()
    fx, fy = _grid(width, height)
    for i in (1, 2, 3, -3, -2, -1):  # the desktop's drawing order
        b = bodies[i + 3]
        colour = TEAM1 if i > 0 else TEAM2
        h = np.radians(float(b["heading"]))
        c, s = np.cos(h), np.sin(h)
        half = float(b["size"])
        # The square in the robot's own axes.
        u = (fx - float(b["x"])) * c + (fy - float(b["y"])) * s
        v = -(fx - float(b["x"])) * s + (fy - float(b["y"])) * c
        img[(np.abs(u) <= half) & (np.abs(v) <= half)] = colour
    ball = bodies[3]
    r = float(ball["size"])
    img[np.hypot(fx - float(ball["x"]), fy - float(ball["y"])) <= r] = BALL
    return img
