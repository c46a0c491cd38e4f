#!/usr/bin/env python3
"""Paints the splash window's artwork and writes its layout description.

Writes into resources/splash/ (or the folder given as the first argument):
the seven client_loading_app_*.png pictures, LauncherConfig.xml and the
desktop entry's icon (vostrahel-launcher-<size>.png). Everything
is drawn from code (signed distances, gradients and a small stroke font), so
the output is the same on every run. Needs only python3 (zlib and struct).
"""
import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- PNG output


def write_png(path, width, height, pixels, alpha):
    """pixels: list of rows, each a list of (r, g, b, a) floats 0..1."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for (r, g, b, a) in row:
            raw.append(to_byte(r))
            raw.append(to_byte(g))
            raw.append(to_byte(b))
            if alpha:
                raw.append(to_byte(a))
    colour_type = 6 if alpha else 2

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def to_byte(v):
    v = int(round(v * 255.0))
    return 0 if v < 0 else (255 if v > 255 else v)


# ---------------------------------------------------------------- helpers


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else (hi if v > hi else v)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def hexc(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3 - 2 * t)


def over(dst, src_rgb, src_a):
    """Source-over of a colour with coverage onto (r, g, b, a)."""
    r, g, b, a = dst
    out_a = src_a + a * (1 - src_a)
    if out_a <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    k = a * (1 - src_a)
    return ((src_rgb[0] * src_a + r * k) / out_a,
            (src_rgb[1] * src_a + g * k) / out_a,
            (src_rgb[2] * src_a + b * k) / out_a,
            out_a)


def hash01(x, y, seed=0):
    """Deterministic pseudo-random value in [0, 1) for an integer point."""
    h = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFFFF) / float(0x1000000)


def value_noise(x, y, seed):
    xi, yi = math.floor(x), math.floor(y)
    xf, yf = x - xi, y - yi
    u = xf * xf * (3 - 2 * xf)
    v = yf * yf * (3 - 2 * yf)
    a = hash01(xi, yi, seed)
    b = hash01(xi + 1, yi, seed)
    c = hash01(xi, yi + 1, seed)
    d = hash01(xi + 1, yi + 1, seed)
    return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v


def fbm(x, y, seed, octaves=4):
    total, amp, norm = 0.0, 0.5, 0.0
    for i in range(octaves):
        total += amp * value_noise(x, y, seed + i * 17)
        norm += amp
        x *= 2.03
        y *= 2.03
        amp *= 0.5
    return total / norm


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0 else clamp(((px - ax) * dx + (py - ay) * dy) / l2)
    ex, ey = px - (ax + t * dx), py - (ay + t * dy)
    return math.sqrt(ex * ex + ey * ey)


def poly_sdf(px, py, pts):
    """Signed distance to a closed polygon (negative inside)."""
    d = float("inf")
    inside = False
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % n]
        d = min(d, seg_dist(px, py, ax, ay, bx, by))
        if (ay > py) != (by > py):
            xc = ax + (py - ay) * (bx - ax) / (by - ay)
            if px < xc:
                inside = not inside
    return -d if inside else d


def circle_sdf(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def capsule_sdf(px, py, ax, ay, bx, by, r):
    return seg_dist(px, py, ax, ay, bx, by) - r


def round_rect_sdf(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def cover(d):
    """Pixel coverage of a shape from its signed distance (anti-aliased edge)."""
    return clamp(0.5 - d)


# ---------------------------------------------------------------- stroke font

def _ellipse(cx, cy, rx, ry, a0=0.0, a1=360.0, n=28):
    pts = []
    for i in range(n + 1):
        a = math.radians(a0 + (a1 - a0) * i / n)
        pts.append((cx + rx * math.cos(a), cy + ry * math.sin(a)))
    return pts


GLYPHS = {
    "V": (0.80, [[(0, 0), (0.4, 1), (0.8, 0)]]),
    "O": (0.86, [_ellipse(0.43, 0.5, 0.43, 0.5)]),
    "S": (0.74, [[(0.70, 0.14), (0.56, 0.03), (0.37, 0.0), (0.18, 0.04), (0.06, 0.15),
                  (0.06, 0.30), (0.18, 0.42), (0.37, 0.50), (0.56, 0.58), (0.69, 0.70),
                  (0.69, 0.86), (0.56, 0.97), (0.37, 1.0), (0.17, 0.96), (0.03, 0.85)]]),
    "T": (0.78, [[(0, 0), (0.78, 0)], [(0.39, 0), (0.39, 1)]]),
    "R": (0.76, [[(0, 1), (0, 0), (0.48, 0), (0.66, 0.06), (0.73, 0.24), (0.66, 0.42),
                  (0.48, 0.5), (0, 0.5)], [(0.40, 0.5), (0.76, 1)]]),
    "A": (0.84, [[(0, 1), (0.42, 0), (0.84, 1)], [(0.16, 0.64), (0.68, 0.64)]]),
    "H": (0.78, [[(0, 0), (0, 1)], [(0.78, 0), (0.78, 1)], [(0, 0.5), (0.78, 0.5)]]),
    "E": (0.66, [[(0.66, 0), (0, 0), (0, 1), (0.66, 1)], [(0, 0.5), (0.54, 0.5)]]),
    "L": (0.64, [[(0, 0), (0, 1), (0.64, 1)]]),
    "N": (0.78, [[(0, 1), (0, 0), (0.78, 1), (0.78, 0)]]),
    "I": (0.0, [[(0, 0), (0, 1)]]),
    "M": (0.92, [[(0, 1), (0, 0), (0.46, 0.72), (0.92, 0), (0.92, 1)]]),
}


def text_segments(text, x, y, height, spacing, stroke):
    """Line segments of text drawn from (x, y) (top left) at a cap height."""
    segs = []
    cx = x + stroke / 2.0
    for ch in text:
        if ch == " ":
            cx += height * 0.5
            continue
        width, lines = GLYPHS[ch]
        for line in lines:
            for i in range(len(line) - 1):
                (ax, ay), (bx, by) = line[i], line[i + 1]
                segs.append((cx + ax * height, y + stroke / 2.0 + ay * (height - stroke),
                             cx + bx * height, y + stroke / 2.0 + by * (height - stroke)))
        cx += width * height + spacing
    return segs, cx - spacing + stroke / 2.0


def text_width(text, height, spacing, stroke):
    return text_segments(text, 0, 0, height, spacing, stroke)[1]


def segs_dist(px, py, segs):
    d = float("inf")
    for (ax, ay, bx, by) in segs:
        if ax - d > px and bx - d > px:
            continue
        v = seg_dist(px, py, ax, ay, bx, by)
        if v < d:
            d = v
    return d


# ---------------------------------------------------------------- background

W_CONTENT, H_CONTENT, SHADOW = 720, 480, 9
PANEL_TOP = 356

SKY_TOP = hexc("#0e1226")
SKY_MID = hexc("#243a5e")
SKY_GLOW = hexc("#d9834f")
FAR_HILLS = hexc("#2c3a5c")
NEAR_HILLS = hexc("#121827")
GROUND = hexc("#0b0f19")
PANEL_A = hexc("#0d121b")
PANEL_B = hexc("#06080d")
GOLD_LINE = hexc("#a8823c")


def far_ridge(u):
    return (222 + 16 * math.sin(u * 0.011 + 1.3) + 9 * math.sin(u * 0.031 + 0.4)
            + 4 * math.sin(u * 0.083) - 34 * math.exp(-((u - 520) / 60.0) ** 2))


def near_ridge(u):
    return (268 + 14 * math.sin(u * 0.017 + 2.2) + 6 * math.sin(u * 0.047 + 1.0)
            + 3 * math.sin(u * 0.11 + 0.5) - 46 * math.exp(-((u - 110) / 48.0) ** 2))


def castle_sdf(u, v):
    """Towers of a keep on the near peak at the left."""
    base = near_ridge(110) + 6
    d = float("inf")
    for (cx, w, h, roof) in ((92, 10, 44, 16), (112, 14, 62, 22), (132, 9, 36, 13), (148, 7, 26, 10)):
        body = round_rect_sdf(u, v, cx - w / 2.0, base - h, cx + w / 2.0, base + 10, 0.5)
        spire = poly_sdf(u, v, [(cx - w / 2.0 - 2, base - h), (cx, base - h - roof), (cx + w / 2.0 + 2, base - h)])
        d = min(d, body, spire)
    d = min(d, round_rect_sdf(u, v, 86, base - 18, 152, base + 10, 0.5))
    return d


def castle_windows(u, v):
    base = near_ridge(110) + 6
    for (wx, wy) in ((112, base - 48), (112, base - 34), (92, base - 30), (132, base - 24)):
        if abs(u - wx) < 1.2 and abs(v - wy) < 2.2:
            return 1.0
    return 0.0


def content_colour(u, v):
    """Colour of the painted scene at content pixel (u, v)."""
    # Sky: deep night at the top, glowing towards the horizon behind the figure.
    t = clamp(v / 250.0)
    sky = mix(SKY_TOP, SKY_MID, t ** 1.3)
    glow = math.exp(-((u - 360) / 230.0) ** 2) * smoothstep(90, 255, v)
    sky = mix(sky, SKY_GLOW, 0.75 * glow ** 1.5)
    # Drifting clouds lit from below.
    c = fbm(u / 90.0, v / 28.0, 5)
    cloud = smoothstep(0.55, 0.78, c) * smoothstep(40, 120, v) * (1 - smoothstep(200, 250, v))
    sky = mix(sky, mix(hexc("#3b4a70"), hexc("#e0a070"), glow), 0.45 * cloud)
    # Stars in the upper sky.
    if v < 170 and hash01(u, v, 11) > 0.9965:
        s = (1 - v / 170.0) * (0.5 + 0.5 * hash01(u, v, 12))
        sky = mix(sky, (1.0, 0.97, 0.9), s)
    # The moon with a soft halo.
    md = math.hypot(u - 586, v - 74)
    sky = mix(sky, hexc("#aab8d8"), 0.35 * math.exp(-(md / 70.0) ** 2))
    if md < 24:
        crater = 0.08 * fbm(u / 6.0, v / 6.0, 21)
        sky = mix(sky, mix(hexc("#f4efdc"), hexc("#c9c3ae"), crater * 6), cover(md - 23.5))
    col = sky
    # Far mountains, fading into the glow.
    fr = far_ridge(u)
    if v > fr - 1:
        haze = mix(FAR_HILLS, SKY_GLOW, 0.25 * glow)
        snow = smoothstep(6, 0, v - fr) * 0.25
        col = mix(col, mix(haze, hexc("#8090b8"), snow), cover(fr - v))
    # Near hills with the keep.
    nr = near_ridge(u)
    cd = castle_sdf(u, v)
    if v > nr - 1 or cd < 1:
        k = max(cover(nr - v), cover(cd))
        hill = mix(NEAR_HILLS, GROUND, smoothstep(nr, nr + 80, v))
        col = mix(col, hill, k)
        if castle_windows(u, v):
            col = mix(col, hexc("#ffc46a"), 0.9)
    # Mist in the valley.
    mist = smoothstep(250, 300, v) * (1 - smoothstep(300, 350, v)) * (0.4 + 0.6 * fbm(u / 70.0, v / 14.0, 33))
    col = mix(col, hexc("#34445e"), 0.35 * mist)
    # Lower panel behind the status text, the progress bar and the terms.
    if v >= PANEL_TOP - 24:
        k = smoothstep(PANEL_TOP - 24, PANEL_TOP, v)
        panel = mix(PANEL_A, PANEL_B, clamp((v - PANEL_TOP) / (H_CONTENT - PANEL_TOP)))
        col = mix(col, panel, 0.55 * k + 0.4 * (1.0 if v >= PANEL_TOP else 0.0))
    if PANEL_TOP <= v < PANEL_TOP + 1:
        edge = math.exp(-((u - 360) / 300.0) ** 2)
        col = mix(col, GOLD_LINE, 0.9 * edge)
    elif PANEL_TOP + 1 <= v < PANEL_TOP + 2:
        col = mix(col, (0.0, 0.0, 0.0), 0.5)
    # Vignette.
    dx, dy = (u - 360) / 360.0, (v - 240) / 240.0
    col = mix(col, (0.0, 0.0, 0.0), 0.35 * clamp(dx * dx * 0.6 + dy * dy * 0.5))
    # Bronze frame.
    e = min(u, v, W_CONTENT - 1 - u, H_CONTENT - 1 - v)
    if e < 1:
        col = hexc("#2a1e0c")
    elif e < 2:
        col = mix(hexc("#c9a35a"), hexc("#7a5a26"), v / H_CONTENT)
    elif e < 3:
        col = mix(col, (0.0, 0.0, 0.0), 0.5)
    return col


TITLE = "VOSTRAHEL"
TITLE_H, TITLE_SPACING, TITLE_STROKE = 46, 9, 7.5
TITLE_Y = 274


def title_layer():
    width = text_width(TITLE, TITLE_H, TITLE_SPACING, TITLE_STROKE)
    x0 = (W_CONTENT - width) / 2.0
    segs, _ = text_segments(TITLE, x0, TITLE_Y, TITLE_H, TITLE_SPACING, TITLE_STROKE)
    return segs, x0, width


def paint_title(col, u, v, segs, x0, width):
    if not (x0 - 60 <= u <= x0 + width + 60 and TITLE_Y - 14 <= v <= TITLE_Y + TITLE_H + 20):
        return col
    half = TITLE_STROKE / 2.0
    # Ornament lines with a diamond at each end of the title.
    ly = TITLE_Y + TITLE_H + 10
    for sx in (-1, 1):
        ax = x0 - 6 if sx < 0 else x0 + width + 6
        bx = ax + sx * 44
        dl = seg_dist(u, v, ax, ly, bx, ly) - 0.6
        col = mix(col, hexc("#b8913f"), 0.8 * cover(dl) * (1 - abs(u - ax) / 60.0))
        dd = abs(u - bx) + abs(v - ly) - 3.5
        col = mix(col, hexc("#e8c878"), cover(dd))
    d = segs_dist(u, v, segs) - half
    sd = segs_dist(u - 2, v - 3, segs) - half
    col = mix(col, (0.0, 0.0, 0.0), 0.6 * clamp(0.5 - sd / 4.0))        # soft drop shadow
    col = mix(col, hexc("#1a1206"), cover(d - 1.6))                        # dark outline
    ty = clamp((v - TITLE_Y) / TITLE_H)
    gold = mix(hexc("#fff1c2"), hexc("#d9a441"), ty)
    if ty > 0.52:
        gold = mix(hexc("#b07a25"), hexc("#e9bf62"), (ty - 0.52) / 0.48)
    inner = clamp(-d / half)
    gold = mix(gold, hexc("#fffbe8"), 0.35 * (1 - inner) * (1 - ty))
    return mix(col, gold, cover(d))


def make_background(out):
    w, h = W_CONTENT + 2 * SHADOW, H_CONTENT + 2 * SHADOW
    segs, x0, width = title_layer()
    rows = []
    for y in range(h):
        row = []
        v = y - SHADOW
        for x in range(w):
            u = x - SHADOW
            if 0 <= u < W_CONTENT and 0 <= v < H_CONTENT:
                col = content_colour(u, v)
                col = paint_title(col, u, v, segs, x0, width)
                row.append((col[0], col[1], col[2], 1.0))
            else:
                # Soft shadow: distance from the content rectangle.
                dx = max(-u, 0, u - (W_CONTENT - 1))
                dy = max(-v, 0, v - (H_CONTENT - 1))
                d = math.hypot(dx, dy)
                a = 0.62 * clamp(1 - (d - 0.5) / SHADOW) ** 1.7
                row.append((0.02, 0.02, 0.04, a))
        rows.append(row)
    write_png(os.path.join(out, "client_loading_app_background.png"), w, h, rows, True)


# ---------------------------------------------------------------- figure

CHAR_W, CHAR_H = 392, 277


def figure_sdf(x, y):
    hood = poly_sdf(x, y, [(156, 126), (164, 90), (174, 58), (189, 28), (197, 12), (205, 28),
                           (220, 58), (230, 90), (238, 126)]) - 3
    body = poly_sdf(x, y, [(176, 110), (216, 110), (244, 120), (272, 134), (288, 152),
                           (296, 190), (312, 277), (80, 277), (92, 196), (100, 160),
                           (118, 136), (148, 120)]) - 2
    cape = poly_sdf(x, y, [(118, 150), (274, 150), (318, 214), (366, 277), (26, 277), (74, 214)])
    arm = capsule_sdf(x, y, 280, 150, 300, 204, 11)
    hand = circle_sdf(x, y, 300, 206, 10)
    left_arm = capsule_sdf(x, y, 112, 156, 128, 232, 12)
    staff = capsule_sdf(x, y, 300, 30, 300, 277, 3.2)
    prongs = min(capsule_sdf(x, y, 300, 44, 290, 30, 1.6), capsule_sdf(x, y, 300, 44, 310, 30, 1.6))
    crystal = poly_sdf(x, y, [(300, 2), (310, 22), (300, 40), (290, 22)])
    return min(hood, body, cape, arm, hand, left_arm, staff, prongs, crystal)


def face_sdf(x, y):
    return math.hypot((x - 196) / 13.0, (y - 84) / 19.0) * 13.0 - 13.0


def make_character(out):
    rows = []
    for y in range(CHAR_H):
        row = []
        for x in range(CHAR_W):
            d = figure_sdf(x + 0.5, y + 0.5)
            px = (0.0, 0.0, 0.0, 0.0)
            # Magic glow around the staff's crystal (soft, below the shape threshold).
            gd = math.hypot(x - 300, y - 22)
            glow = 0.55 * math.exp(-(gd / 26.0) ** 2)
            if glow > 0.004:
                px = over(px, hexc("#6fe3ff"), glow)
            # Warm rim light from the horizon behind.
            halo = 0.32 * clamp(1 - d / 7.0) * (1.0 if d > 0 else 0.0) * smoothstep(277, 60, y)
            if halo > 0.004:
                px = over(px, hexc("#ffb070"), halo)
            k = cover(d)
            if k > 0:
                body = mix(hexc("#141a2a"), hexc("#07090f"), clamp(y / 220.0))
                # Cloth folds.
                fold = fbm(x / 9.0, y / 40.0, 41)
                body = mix(body, hexc("#1f2840"), 0.5 * smoothstep(0.55, 0.8, fold) * smoothstep(277, 120, y))
                # Rim light on the edges that face the glow behind and above.
                gx = figure_sdf(x + 1.5, y + 0.5) - d
                gy = figure_sdf(x + 0.5, y + 1.5) - d
                gl = math.hypot(gx, gy) or 1.0
                facing = clamp(0.25 - 0.9 * gy / gl + 0.25 * abs(gx) / gl)
                rim = clamp(1 + d / 2.5) * facing * smoothstep(250, 30, y)
                body = mix(body, hexc("#f3aa62"), 0.85 * rim)
                fd = face_sdf(x + 0.5, y + 0.5)
                body = mix(body, hexc("#6a4c22"), 0.8 * cover(abs(fd - 2.0) - 1.0) * (1 if y < 104 else 0))
                body = mix(body, hexc("#020306"), 0.9 * cover(fd))
                clasp = abs(x - 196) + abs(y - 122) - 5
                body = mix(body, mix(hexc("#f2d48a"), hexc("#8a6424"), clamp((y - 117) / 10.0)), cover(clasp))
                body = mix(body, hexc("#6fe3ff"), cover(math.hypot(x - 196, y - 122) - 1.6))
                # Eyes in the hood and the crystal itself.
                for ex in (190, 203):
                    e = math.hypot(x - ex, (y - 86) * 1.8)
                    if e < 4:
                        body = mix(body, hexc("#8ff4ff"), clamp(1.2 - e / 3.0))
                cd = poly_sdf(x + 0.5, y + 0.5, [(300, 2), (311, 22), (300, 42), (289, 22)])
                if cd < 1:
                    facet = 0.5 + 0.5 * (1 if x < 300 else -1) * (1 if y < 22 else -1)
                    body = mix(body, mix(hexc("#c8f8ff"), hexc("#2ab6e0"), facet), cover(cd))
                px = over(px, body, k)
            # Fade the lower body into the scene.
            fade = 1 - smoothstep(200, 272, y)
            row.append((px[0], px[1], px[2], px[3] * fade))
        rows.append(row)
    write_png(os.path.join(out, "client_loading_app_character.png"), CHAR_W, CHAR_H, rows, True)


# ---------------------------------------------------------------- buttons


def close_state(state, y0, rows):
    base = {0: hexc("#3a2a14"), 1: hexc("#6a4618"), 2: hexc("#24190b")}[state]
    ring = {0: hexc("#b08a45"), 1: hexc("#ffd98a"), 2: hexc("#8a6a30")}[state]
    cross = {0: hexc("#e8dcc0"), 1: (1.0, 1.0, 1.0), 2: hexc("#c8b890")}[state]
    off = 1.0 if state == 2 else 0.0
    for y in range(24):
        row = []
        for x in range(24):
            px, py = x + 0.5, y + 0.5 - off
            d = circle_sdf(px, py, 12, 12, 10.5)
            p = (0.0, 0.0, 0.0, 0.0)
            if state == 1:
                p = over(p, hexc("#ffcf70"), 0.45 * clamp(1 - d / 2.5) * (1 if d > 0 else 0))
            shade = mix(mix(base, (1.0, 1.0, 1.0), 0.18), base, clamp(py / 20.0))
            p = over(p, ring, cover(d))
            p = over(p, shade, cover(d + 1.6))
            xd = min(seg_dist(px, py, 8, 8, 16, 16), seg_dist(px, py, 16, 8, 8, 16)) - 1.35
            p = over(p, cross, cover(xd))
            row.append(p)
        rows.append(row)


def make_close(out):
    rows = []
    for s in range(3):
        close_state(s, s * 24, rows)
    write_png(os.path.join(out, "client_loading_app_btn_close.png"), 24, 72, rows, True)


SETTINGS_POS = (17, 431)


def gear_sdf(px, py, cx, cy):
    a = math.atan2(py - cy, px - cx)
    r = math.hypot(px - cx, py - cy)
    tooth = clamp(1.6 * math.cos(8 * a) + 0.4, 0, 1)
    outer = r - (9.0 + 2.6 * tooth)
    hole = 3.6 - r
    return max(outer, hole)


def make_options(out):
    # No alpha channel: the plate's surroundings are painted with the scene
    # the button sits on, so it blends into the background.
    rows = []
    for s in range(3):
        plate = {0: hexc("#1c2230"), 1: hexc("#2c3650"), 2: hexc("#121722")}[s]
        ring = {0: hexc("#8c7040"), 1: hexc("#f0c870"), 2: hexc("#6a5228")}[s]
        metal = {0: hexc("#c9b58a"), 1: hexc("#fff0c8"), 2: hexc("#9c8a64")}[s]
        off = 1.0 if s == 2 else 0.0
        for y in range(32):
            row = []
            for x in range(32):
                u, v = SETTINGS_POS[0] + x, SETTINGS_POS[1] + y
                col = content_colour(u, v)
                px, py = x + 0.5, y + 0.5 - off
                d = circle_sdf(px, py, 16, 16, 14.5)
                if s == 1:
                    col = mix(col, hexc("#ffcf70"), 0.4 * clamp(1 - d / 2.0) * (1 if d > 0 else 0))
                col = mix(col, ring, cover(d))
                col = mix(col, mix(mix(plate, (1, 1, 1), 0.12), plate, clamp(py / 28.0)), cover(d + 1.5))
                g = gear_sdf(px, py, 16, 16)
                gm = mix(metal, mix(metal, (0, 0, 0), 0.35), clamp((py - 6) / 20.0))
                col = mix(col, mix(gm, (0, 0, 0), 0.4), cover(g - 0.8))
                col = mix(col, gm, cover(g))
                row.append((col[0], col[1], col[2], 1.0))
            rows.append(row)
    write_png(os.path.join(out, "client_loading_app_btn_options.png"), 32, 96, rows, False)


# ---------------------------------------------------------------- progress


def make_progress_back(out):
    w, h = 434, 32
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            px, py = x + 0.5, y + 0.5
            p = (0.0, 0.0, 0.0, 0.0)
            d = round_rect_sdf(px, py, 2, 5, w - 2, h - 5, 11)
            p = over(p, (0.0, 0.0, 0.0), 0.5 * clamp(1 - d / 3.0) * (1 if d > 0 else 0))
            rim = mix(hexc("#d8b266"), hexc("#6a4c1c"), clamp((py - 5) / 22.0))
            p = over(p, rim, cover(d))
            p = over(p, mix(hexc("#1a1f2b"), hexc("#0a0d14"), clamp((py - 6) / 20.0)), 0.96 * cover(d + 1.5))
            # The slot the bar fills (412 x 10 at 12, 12) with an inner shadow.
            sd = round_rect_sdf(px, py, 11, 11, 424, 23, 4)
            p = over(p, hexc("#4a3a20"), 0.7 * cover(sd))
            p = over(p, mix(hexc("#010204"), hexc("#0c1018"), clamp((py - 12) / 10.0)), cover(sd + 1))
            # Small diamonds on the end caps.
            for cx in (6.5, w - 6.5):
                dd = abs(px - cx) + abs(py - 16) - 3.2
                p = over(p, hexc("#f0cf80"), cover(dd))
            row.append(p)
        rows.append(row)
    write_png(os.path.join(out, "client_loading_app_progress_back.png"), w, h, rows, True)


def make_progress_bar(out):
    w, h = 412, 10
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            t = x / (w - 1.0)
            col = mix(hexc("#1b6f9a"), hexc("#3fd6e8"), t)
            col = mix(col, hexc("#f7e08a"), smoothstep(0.85, 1.0, t) * 0.6)
            prof = y / (h - 1.0)
            col = mix(col, (1.0, 1.0, 1.0), 0.45 * math.exp(-((prof - 0.25) / 0.18) ** 2))
            col = mix(col, (0.0, 0.0, 0.0), 0.45 * smoothstep(0.55, 1.0, prof))
            shimmer = 0.5 + 0.5 * math.sin(x * 0.21 - y * 0.6)
            col = mix(col, (1.0, 1.0, 1.0), 0.07 * shimmer)
            # Rounded ends over the slot's colour.
            for cx in (4.5, w - 4.5):
                pass
            d = round_rect_sdf(x + 0.5, y + 0.5, 0, 0, w, h, 4)
            col = mix(hexc("#05070b"), col, cover(d))
            row.append((col[0], col[1], col[2], 1.0))
        rows.append(row)
    write_png(os.path.join(out, "client_loading_app_progress_bar.png"), w, h, rows, False)


# ---------------------------------------------------------------- maker's logo


def paint_emblem(p, px, py, scale=1.0):
    """The logo's emblem, a faceted gem in a ring, over p at the logo point
    (px, py); scale is pixels per logo unit, so edges stay one pixel soft."""
    rd = abs(circle_sdf(px, py, 17, 18, 14)) - 1.1
    p = over(p, hexc("#9aa6b8"), 0.9 * cover(rd * scale))
    gem = poly_sdf(px, py, [(17, 7), (26, 16), (17, 29), (8, 16)])
    facet = mix(hexc("#e6f2ff"), hexc("#5a7fb0"), clamp((px - 8) / 18.0 + (py - 7) / 44.0))
    p = over(p, facet, cover(gem * scale))
    ld = min(seg_dist(px, py, 8, 16, 26, 16), seg_dist(px, py, 17, 7, 17, 29)) - 0.4
    p = over(p, hexc("#2a3a58"), 0.6 * cover(ld * scale) * cover(gem * scale))
    return p


def make_logo(out):
    w, h = 119, 36
    word = "SOLVA"
    th, sp, st = 16, 4, 2.6
    tw = text_width(word, th, sp, st)
    x0 = 36 + (w - 36 - tw) / 2.0
    segs, _ = text_segments(word, x0, 7, th, sp, st)
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            px, py = x + 0.5, y + 0.5
            p = (0.0, 0.0, 0.0, 0.0)
            p = paint_emblem(p, px, py)
            td = segs_dist(px, py, segs) - st / 2.0
            metal = mix(hexc("#f2f5fa"), hexc("#8d99ad"), clamp((py - 7) / 16.0))
            p = over(p, (0.0, 0.0, 0.0), 0.6 * cover(td - 1.2))
            p = over(p, metal, cover(td))
            line = seg_dist(px, py, x0, 29.5, x0 + tw, 29.5) - 0.45
            p = over(p, hexc("#8d99ad"), 0.8 * cover(line))
            row.append(p)
        rows.append(row)
    write_png(os.path.join(out, "client_loading_app_quelt_logo.png"), w, h, rows, True)


# The desktop entry's icon: the logo's emblem alone, square (the word mark
# does not read at icon sizes), at the sizes installed under hicolor.
ICON_SIZES = (48, 128, 256)


def make_icon(out):
    for size in ICON_SIZES:
        scale = size / 32.0
        rows = []
        for y in range(size):
            row = []
            for x in range(size):
                px = 17 + (x + 0.5 - size / 2.0) / scale
                py = 18 + (y + 0.5 - size / 2.0) / scale
                row.append(paint_emblem((0.0, 0.0, 0.0, 0.0), px, py, scale))
            rows.append(row)
        write_png(os.path.join(out, "vostrahel-launcher-%d.png" % size), size, size, rows, True)


# ---------------------------------------------------------------- layout

LAYOUT = """<?xml version="1.0" encoding="UTF-8"?>
<Main xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="LauncherConfig.xsd">
\t<!-- Splash window layout. Positions are pixels from the top-left corner of the
\t     background picture's content area (its shadow border not counted). -->
\t<Background>
\t\t<!-- The shadow border is cut off the background and drawn as four strips. -->
\t\t<Image name="client_loading_app_background" shadowLeft="9" shadowTop="9" shadowRight="9" shadowBottom="9" alpha="off"/>
\t\t<Content>
\t\t\t<!-- Pictures drawn on the background once. -->
\t\t\t<Image name="client_loading_app_quelt_logo" x="586" y="430"/>
\t\t</Content>
\t</Background>
\t<!-- Read, but the window draws its texts in its own default font. -->
\t<Font name="QueltFont" face="MuseoSans-300" size="11"/>
\t<Elements>
\t\t<!-- Buttons: three states stacked in one picture. -->
\t\t<Button name="Close" x="684" y="12">
\t\t\t<Image type="up" name="client_loading_app_btn_close" subImageX="0" subImageY="0" subImageWidth="24" subImageHeight="24"/>
\t\t\t<Image type="focus" name="client_loading_app_btn_close" subImageX="0" subImageY="24" subImageWidth="24" subImageHeight="24"/>
\t\t\t<Image type="down" name="client_loading_app_btn_close" subImageX="0" subImageY="48" subImageWidth="24" subImageHeight="24"/>
\t\t</Button>
\t\t<Button name="Settings" x="17" y="431">
\t\t\t<Image type="up" name="client_loading_app_btn_options" subImageX="0" subImageY="0" subImageWidth="32" subImageHeight="32"/>
\t\t\t<Image type="focus" name="client_loading_app_btn_options" subImageX="0" subImageY="32" subImageWidth="32" subImageHeight="32"/>
\t\t\t<Image type="down" name="client_loading_app_btn_options" subImageX="0" subImageY="64" subImageWidth="32" subImageHeight="32"/>
\t\t</Button>
\t\t<Progress name="Progress">
\t\t\t<!-- Status line above the bar. -->
\t\t\t<Message x="145" y="373" width="430" height="20" colour="#a8d0d2" halign="centre" valign="centre"/>
\t\t\t<Image type="back" name="client_loading_app_progress_back" x="143" y="393"/>
\t\t\t<Image type="bar" name="client_loading_app_progress_bar" x="155" y="405"/>
\t\t</Progress>
\t\t<!-- Terms text with its links. -->
\t\t<Copyright x="130" y="418" width="460" height="42" halign="centre" valign="bottom" colour="#818f98" linkColour="#f9da00"/>
\t\t<Version x="52" y="431" width="100" height="32" valign="bottom" halign="left" colour="#404040"/>
\t</Elements>
\t<Overlay>
\t\t<!-- The figure reaches above the window's top edge. -->
\t\t<Image name="client_loading_app_character" x="163" y="-37"/>
\t</Overlay>
</Main>
"""


def make_layout(out):
    text = LAYOUT.replace("\n", "\r\n")
    with open(os.path.join(out, "LauncherConfig.xml"), "wb") as f:
        f.write(b"\xef\xbb\xbf" + text.encode("utf-8"))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources", "splash")
    os.makedirs(out, exist_ok=True)
    only = sys.argv[2:]
    jobs = {
        "layout": make_layout, "close": make_close, "options": make_options,
        "bar": make_progress_bar, "back": make_progress_back, "logo": make_logo,
        "character": make_character, "background": make_background, "icon": make_icon,
    }
    for name, job in jobs.items():
        if not only or name in only:
            job(out)


if __name__ == "__main__":
    main()
