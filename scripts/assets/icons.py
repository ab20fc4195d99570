#!/usr/bin/env python3
"""Writes the interface's icons (libs/qh-ui/assets/icons/*.svg).

Usage: icons.py LUCIDE_ICON_DIR OUT_DIR

Each icon is a 24-unit stroke drawing made of <path> elements only, so that a
small rasteriser needs nothing beyond paths: circles, rectangles, lines and
polylines of the source drawings become paths, and every path is rewritten
with absolute M, L, C, A and Z commands only (H/V become L, S/Q/T become C).
The stroke attributes stay on each path (width 2, round caps and joins, no
fill); the stroke colour is plain white because the views tint icons through
their alpha. Source drawings come from lucide-static (ISC licence); the
one-line licence marker of the package is kept in every derived file.
"""
import math
import re
import sys
import xml.etree.ElementTree as ET

# target name -> (lucide source name or None for our own drawing, stroke width)
ICONS = {
    "box": ("box", 2),
    "check": ("check", 2),
    "chevron-down": ("chevron-down", 2),
    "chevron-left": ("chevron-left", 2),
    "chevron-up": ("chevron-up", 2),
    "close-12": (None, 1.5),
    "discord": ("message-circle", 2),  # a generic chat bubble, not a brand mark
    "file-text-empty": ("file", 2),
    "file-text": ("file-text", 2),
    "folder": ("folder", 2),
    "layers": ("layers", 2),
    "logout": ("log-out", 2),
    "message-square": ("message-square", 2),
    "minimize": ("minus", 2),
    "play": ("play", 2),
    "plus": ("plus", 2),
    "rotate-ccw": ("rotate-ccw", 2),
    "settings": ("settings", 2),
    "sparkles": ("sparkles", 2),
    "spinner": ("loader-circle", 2),
    "telegram": ("send", 2),  # a generic paper plane, not a brand mark
    "trash": ("trash-2", 2),
    "wifi-off": ("wifi-off", 2),
    "wiki": ("book-open", 2),
    "wrench": ("wrench", 2),
    "x-thick": ("x", 3),
    "x": ("x", 2),
}

# Our own drawings, already in the normalised command form.
OWN = {
    "close-12": ["M7 7L17 17", "M17 7L7 17"],
}

TOKEN = re.compile(r"[MmLlHhVvCcSsQqTtAaZz]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")


def fmt(v):
    v = round(v, 3)
    if v == 0:
        v = 0.0
    s = f"{v:.3f}".rstrip("0").rstrip(".")
    return s if s != "-0" else "0"


def tokenize(d):
    out = []
    pos = 0
    while pos < len(d):
        c = d[pos]
        if c in " ,\t\r\n":
            pos += 1
            continue
        m = TOKEN.match(d, pos)
        if not m:
            raise ValueError(f"bad path data near {d[pos:pos + 10]!r}")
        out.append(m.group(0))
        pos = m.end()
    return out


def split_flags(tokens, i):
    """Arc flags may be written run together ("011"): take one digit."""
    t = tokens[i]
    if len(t) > 1 and t[0] in "01" and not t.startswith("0."):
        tokens[i:i + 1] = [t[0], t[1:]]
    return tokens[i]


def normalise(d):
    """Rewrites path data with absolute M, L, C, A and Z commands."""
    toks = tokenize(d)
    out = []
    i = 0
    cmd = None
    cx = cy = sx = sy = 0.0
    last_ctrl = None  # reflected control point for S
    last_q = None  # quadratic control point for T

    def num():
        nonlocal i
        v = float(toks[i])
        i += 1
        return v

    while i < len(toks):
        if re.fullmatch(r"[A-Za-z]", toks[i]):
            cmd = toks[i]
            i += 1
        elif cmd is None:
            raise ValueError("path data must start with a command")
        rel = cmd.islower()
        c = cmd.upper()
        ox, oy = (cx, cy) if rel else (0.0, 0.0)
        if c == "Z":
            out.append("Z")
            cx, cy = sx, sy
            last_ctrl = last_q = None
            continue
        if c == "M":
            x, y = num() + ox, num() + oy
            out.append(f"M{fmt(x)} {fmt(y)}")
            cx, cy = sx, sy = x, y
            cmd = "l" if rel else "L"
            last_ctrl = last_q = None
        elif c == "L":
            x, y = num() + ox, num() + oy
            out.append(f"L{fmt(x)} {fmt(y)}")
            cx, cy = x, y
            last_ctrl = last_q = None
        elif c == "H":
            x = num() + ox
            out.append(f"L{fmt(x)} {fmt(cy)}")
            cx = x
            last_ctrl = last_q = None
        elif c == "V":
            y = num() + (cy if rel else 0.0)
            out.append(f"L{fmt(cx)} {fmt(y)}")
            cy = y
            last_ctrl = last_q = None
        elif c in "CS":
            if c == "C":
                x1, y1 = num() + ox, num() + oy
            else:
                x1, y1 = (2 * cx - last_ctrl[0], 2 * cy - last_ctrl[1]) if last_ctrl else (cx, cy)
            x2, y2 = num() + ox, num() + oy
            x, y = num() + ox, num() + oy
            out.append(f"C{fmt(x1)} {fmt(y1)} {fmt(x2)} {fmt(y2)} {fmt(x)} {fmt(y)}")
            last_ctrl = (x2, y2)
            last_q = None
            cx, cy = x, y
        elif c in "QT":
            if c == "Q":
                qx, qy = num() + ox, num() + oy
            else:
                qx, qy = (2 * cx - last_q[0], 2 * cy - last_q[1]) if last_q else (cx, cy)
            x, y = num() + ox, num() + oy
            x1, y1 = cx + 2 / 3 * (qx - cx), cy + 2 / 3 * (qy - cy)
            x2, y2 = x + 2 / 3 * (qx - x), y + 2 / 3 * (qy - y)
            out.append(f"C{fmt(x1)} {fmt(y1)} {fmt(x2)} {fmt(y2)} {fmt(x)} {fmt(y)}")
            last_q = (qx, qy)
            last_ctrl = None
            cx, cy = x, y
        elif c == "A":
            rx, ry, rot = num(), num(), num()
            large = split_flags(toks, i)
            i += 1
            sweep = split_flags(toks, i)
            i += 1
            x, y = num() + ox, num() + oy
            out.append(f"A{fmt(rx)} {fmt(ry)} {fmt(rot)} {large} {sweep} {fmt(x)} {fmt(y)}")
            cx, cy = x, y
            last_ctrl = last_q = None
        else:
            raise ValueError(f"unknown command {cmd}")
    return "".join(out)


def ellipse_path(cx, cy, rx, ry):
    return (f"M{fmt(cx - rx)} {fmt(cy)}A{fmt(rx)} {fmt(ry)} 0 1 0 {fmt(cx + rx)} {fmt(cy)}"
            f"A{fmt(rx)} {fmt(ry)} 0 1 0 {fmt(cx - rx)} {fmt(cy)}Z")


def rect_path(x, y, w, h, rx, ry):
    if rx <= 0 and ry <= 0:
        return f"M{fmt(x)} {fmt(y)}L{fmt(x + w)} {fmt(y)}L{fmt(x + w)} {fmt(y + h)}L{fmt(x)} {fmt(y + h)}Z"
    rx = min(rx or ry, w / 2)
    ry = min(ry or rx, h / 2)
    a = f"A{fmt(rx)} {fmt(ry)} 0 0 1 "
    return (f"M{fmt(x + rx)} {fmt(y)}L{fmt(x + w - rx)} {fmt(y)}{a}{fmt(x + w)} {fmt(y + ry)}"
            f"L{fmt(x + w)} {fmt(y + h - ry)}{a}{fmt(x + w - rx)} {fmt(y + h)}"
            f"L{fmt(x + rx)} {fmt(y + h)}{a}{fmt(x)} {fmt(y + h - ry)}"
            f"L{fmt(x)} {fmt(y + ry)}{a}{fmt(x + rx)} {fmt(y)}Z")


def element_path(el):
    tag = el.tag.split("}")[-1]
    g = lambda k, dflt=0.0: float(el.get(k, dflt))
    if tag == "path":
        return normalise(el.get("d"))
    if tag == "circle":
        return ellipse_path(g("cx"), g("cy"), g("r"), g("r"))
    if tag == "ellipse":
        return ellipse_path(g("cx"), g("cy"), g("rx"), g("ry"))
    if tag == "rect":
        return rect_path(g("x"), g("y"), g("width"), g("height"), g("rx"), g("ry"))
    if tag == "line":
        return f"M{fmt(g('x1'))} {fmt(g('y1'))}L{fmt(g('x2'))} {fmt(g('y2'))}"
    if tag in ("polyline", "polygon"):
        nums = [float(t) for t in re.split(r"[\s,]+", el.get("points").strip())]
        pts = list(zip(nums[0::2], nums[1::2]))
        d = "M" + "L".join(f"{fmt(x)} {fmt(y)}" for x, y in pts)
        return d + ("Z" if tag == "polygon" else "")
    raise ValueError(f"unsupported element <{tag}>")


def render(paths, width, marker):
    attrs = (f'fill="none" stroke="#ffffff" stroke-width="{fmt(width)}" '
             'stroke-linecap="round" stroke-linejoin="round"')
    lines = []
    if marker:
        lines.append(marker)
    lines.append('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">')
    lines += [f'<path d="{d}" {attrs}/>' for d in paths]
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def main():
    src_dir, out_dir = sys.argv[1], sys.argv[2]
    for name, (source, width) in ICONS.items():
        if source is None:
            paths, marker = OWN[name], None
        else:
            with open(f"{src_dir}/{source}.svg", encoding="utf-8") as f:
                text = f.read()
            m = re.search(r"<!--\s*(@license[^>]*?)\s*-->", text)
            marker = f"<!-- {m.group(1)} (from \"{source}\") -->" if m else None
            root = ET.fromstring(text[text.index("<svg"):])
            paths = [element_path(el) for el in root.iter() if el is not root]
        with open(f"{out_dir}/{name}.svg", "w", encoding="utf-8", newline="\n") as f:
            f.write(render(paths, width, marker))


if __name__ == "__main__":
    main()
