#!/usr/bin/python3
"""Draws the program's window icon, logos and toolbar icons and writes them as Base64 PNG
text into src/platform/resource_images.cpp, so no picture file has to lie beside the program.

Run with Debian's interpreter (python3-numpy, python3-opencv): scripts/generate_icons.py
"""
import base64
import math
import pathlib

import cv2
import numpy as np

SCALE = 8  # drawn large, then reduced with area averaging for smooth edges
INK = (55, 71, 79, 255)       # slate, in BGRA
ACCENT = (170, 105, 23, 255)  # blue #1769AA in BGRA
FILL = (170, 105, 23, 90)
WHITE = (255, 255, 255, 255)


def canvas(width, height):
    return np.zeros((height * SCALE, width * SCALE, 4), np.uint8)


def pts(points):
    return np.array([[round(x * SCALE), round(y * SCALE)] for x, y in points], np.int32)


def P(x, y):
    return (round(x * SCALE), round(y * SCALE))


def finish(image, width, height):
    # Premultiply so the reduction does not darken transparent edges.
    rgb = image[:, :, :3].astype(np.float32) * (image[:, :, 3:4].astype(np.float32) / 255.0)
    alpha = image[:, :, 3:4].astype(np.float32)
    small_rgb = cv2.resize(rgb, (width, height), interpolation=cv2.INTER_AREA)
    small_a = cv2.resize(alpha, (width, height), interpolation=cv2.INTER_AREA)[:, :, None]
    with np.errstate(invalid="ignore", divide="ignore"):
        colour = np.where(small_a > 0, small_rgb * 255.0 / np.maximum(small_a, 1e-6), 0)
    out = np.concatenate([np.clip(colour, 0, 255), np.clip(small_a, 0, 255)], axis=2)
    return np.round(out).astype(np.uint8)


def line(img, a, b, color=INK, width=2.0):
    cv2.line(img, P(*a), P(*b), color, round(width * SCALE), cv2.LINE_AA)


def poly(img, points, color=INK, width=2.0, fill=None, closed=True):
    if fill is not None:
        cv2.fillPoly(img, [pts(points)], fill, cv2.LINE_AA)
    cv2.polylines(img, [pts(points)], closed, color, round(width * SCALE), cv2.LINE_AA)


def circle(img, c, r, color=INK, width=2.0, fill=None):
    if fill is not None:
        cv2.circle(img, P(*c), round(r * SCALE), fill, -1, cv2.LINE_AA)
    if width:
        cv2.circle(img, P(*c), round(r * SCALE), color, round(width * SCALE), cv2.LINE_AA)


def icon_select(img):
    poly(img, [(6, 3), (6, 19), (10, 15), (13, 21), (16, 20), (13, 14), (18, 14)], fill=FILL)


def icon_polygon(img):
    ring = [(4, 9), (12, 3), (20, 8), (18, 20), (7, 19)]
    poly(img, ring, color=ACCENT, fill=FILL)
    for p in ring:
        circle(img, p, 1.8, width=0, fill=INK)


def icon_circle(img):
    circle(img, (12, 12), 8, color=ACCENT, fill=FILL)


def icon_ellipse(img):
    cv2.ellipse(img, P(12, 12), (10 * SCALE, 6 * SCALE), -20, 0, 360, FILL, -1, cv2.LINE_AA)
    cv2.ellipse(img, P(12, 12), (10 * SCALE, 6 * SCALE), -20, 0, 360, ACCENT, 2 * SCALE, cv2.LINE_AA)


def star(img, c, r):
    points = []
    for i in range(10):
        radius = r if i % 2 == 0 else r * 0.45
        angle = -math.pi / 2 + i * math.pi / 5
        points.append((c[0] + radius * math.cos(angle), c[1] + radius * math.sin(angle)))
    poly(img, points, color=ACCENT, width=1.0, fill=ACCENT)


def icon_magic_wand(img):
    line(img, (4, 20), (14, 10), width=3.0)
    star(img, (17, 7), 5)


def icon_eraser(img):
    poly(img, [(3, 15), (12, 6), (20, 14), (11, 23)], fill=WHITE)
    poly(img, [(3, 15), (7.5, 10.5), (15.5, 18.5), (11, 23)], fill=ACCENT)
    line(img, (12, 21), (21, 21), width=1.5)


def icon_pan(img):
    line(img, (12, 3), (12, 21))
    line(img, (3, 12), (21, 12))
    for tip, a, b in [((12, 2), (9, 6), (15, 6)), ((12, 22), (9, 18), (15, 18)),
                      ((2, 12), (6, 9), (6, 15)), ((22, 12), (18, 9), (18, 15))]:
        poly(img, [tip, a, b], width=1.0, fill=INK)


def icon_adjust(img):
    circle(img, (12, 12), 8.5)
    cv2.ellipse(img, P(12, 12), (round(8.5 * SCALE),) * 2, 0, 90, 270, INK, -1, cv2.LINE_AA)


def icon_ruler(img):
    poly(img, [(2, 16), (16, 2), (22, 8), (8, 22)], fill=WHITE)
    for i in range(1, 6):
        t = i / 6.0
        x, y = 2 + 14 * t, 16 - 14 * t
        length = 4 if i % 2 else 2.5
        line(img, (x, y), (x + length * 0.7, y + length * 0.7), width=1.2)


def icon_loupe(img):
    circle(img, (10, 10), 6.5, fill=(255, 255, 255, 200))
    line(img, (15, 15), (21, 21), width=3.5)


def icon_merge(img):
    circle(img, (9, 12), 6, width=0, fill=FILL)
    circle(img, (15, 12), 6, width=0, fill=FILL)
    cv2.ellipse(img, P(9, 12), (6 * SCALE,) * 2, 0, 56, 304, ACCENT, 2 * SCALE, cv2.LINE_AA)
    cv2.ellipse(img, P(15, 12), (6 * SCALE,) * 2, 0, -124, 124, ACCENT, 2 * SCALE, cv2.LINE_AA)


def icon_subtract(img):
    poly(img, [(3, 3), (17, 3), (17, 17), (3, 17)], color=ACCENT, fill=FILL)
    circle(img, (16, 16), 6, width=0, fill=(0, 0, 0, 0))
    cv2.circle(img, P(16, 16), 6 * SCALE, INK, round(1.5 * SCALE), cv2.LINE_AA)


def icon_split(img):
    poly(img, [(3, 3), (21, 3), (21, 21), (3, 21)], color=ACCENT, fill=FILL)
    for i in range(4):
        a = 2 + i * 5.5
        line(img, (a, 24 - a), (a + 3, 21 - a), color=INK, width=1.8)


def icon_perspective(img):
    quad = [(7, 4), (17, 4), (22, 20), (2, 20)]
    poly(img, quad, color=ACCENT, fill=FILL)
    line(img, (12, 4), (12, 20), width=1.0)
    line(img, (4.7, 12), (19.3, 12), width=1.0)


def icon_angle(img):
    line(img, (4, 20), (21, 20))
    line(img, (4, 20), (16, 5))
    cv2.ellipse(img, P(4, 20), (9 * SCALE,) * 2, 0, -51, 0, ACCENT, 2 * SCALE, cv2.LINE_AA)


TOOLBAR = [
    ("select", icon_select), ("polygon", icon_polygon), ("circle", icon_circle),
    ("ellipse", icon_ellipse), ("magic_wand", icon_magic_wand), ("eraser", icon_eraser),
    ("pan", icon_pan), ("adjust", icon_adjust), ("ruler", icon_ruler), ("loupe", icon_loupe),
    ("merge", icon_merge), ("subtract", icon_subtract), ("split", icon_split),
    ("perspective", icon_perspective), ("angle", icon_angle),
]


def rounded_rect(img, x0, y0, x1, y1, r, color):
    cv2.rectangle(img, P(x0 + r, y0), P(x1 - r, y1), color, -1, cv2.LINE_AA)
    cv2.rectangle(img, P(x0, y0 + r), P(x1, y1 - r), color, -1, cv2.LINE_AA)
    for cx, cy in [(x0 + r, y0 + r), (x1 - r, y0 + r), (x0 + r, y1 - r), (x1 - r, y1 - r)]:
        cv2.circle(img, P(cx, cy), round(r * SCALE), color, -1, cv2.LINE_AA)


def mark(img, x, y, size):
    """The product mark: a traced pentagon with vertex handles on a blue tile."""
    rounded_rect(img, x, y, x + size, y + size, size * 0.2, ACCENT)
    ring = [(0.22, 0.42), (0.5, 0.18), (0.8, 0.36), (0.72, 0.8), (0.3, 0.78)]
    ring = [(x + u * size, y + v * size) for u, v in ring]
    poly(img, ring, color=WHITE, width=size * 0.06, fill=(255, 255, 255, 70))
    for p in ring:
        circle(img, p, size * 0.06, width=0, fill=WHITE)


def app_icon():
    img = canvas(32, 32)
    mark(img, 1, 1, 30)
    return finish(img, 32, 32)


def logo(width, height):
    s = 4  # logos are large enough without heavy supersampling
    img = np.zeros((height * s, width * s, 4), np.uint8)
    global SCALE
    saved, SCALE = SCALE, s
    size = height * 0.72
    margin = (height - size) / 2
    mark(img, margin, margin, size)
    text_x = margin * 2 + size
    font = cv2.FONT_HERSHEY_DUPLEX
    scale = height / 95.0 * s
    cv2.putText(img, "Quorrin", P(text_x, height * 0.52), font, scale, INK,
                max(1, round(height / 40 * s)), cv2.LINE_AA)
    cv2.putText(img, "Studio", P(text_x, height * 0.84), font, scale * 0.72, ACCENT,
                max(1, round(height / 60 * s)), cv2.LINE_AA)
    SCALE = saved
    small = cv2.resize(img, (width, height), interpolation=cv2.INTER_AREA)
    return small


def toolbar_icon(draw):
    img = canvas(24, 24)
    draw(img)
    return finish(img, 24, 24)


def b64_png(image):
    ok, data = cv2.imencode(".png", image, [cv2.IMWRITE_PNG_COMPRESSION, 9])
    assert ok
    return base64.b64encode(data.tobytes()).decode("ascii")


def literal(text, indent="    "):
    # Lines of 76 characters; the decoder skips the line breaks.
    lines = [text[i:i + 76] for i in range(0, len(text), 76)]
    return "\n".join(f'{indent}"{chunk}\\n"' for chunk in lines)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    out = [
        "// Generated by scripts/generate_icons.py; edit the script, not this file.",
        '#include "resources.h"',
        "",
        "namespace quorrin {",
        "",
        f"const std::string_view APP_ICON_B64 =\n{literal(b64_png(app_icon()))};",
        "",
        f"const std::string_view LOGO_B64 =\n{literal(b64_png(logo(860, 347)))};",
        "",
        f"const std::string_view LOGO_S_B64 =\n{literal(b64_png(logo(277, 112)))};",
        "",
        "const std::array<ToolbarIcon, 15> TOOLBAR_ICONS = {{",
    ]
    for key, draw in TOOLBAR:
        out.append(f'    {{"{key}",\n{literal(b64_png(toolbar_icon(draw)), "     ")}}},')
    out += ["}};", "", "}  // namespace quorrin", ""]
    (root / "src" / "platform" / "resource_images.cpp").write_text("\n".join(out), encoding="ascii")


if __name__ == "__main__":
    main()
