#!/usr/bin/env python3
"""Draws the interface's pictures: the glows and tints under fx/, the emblem and
the word mark under images/ and the account badge images/mojang.svg.

Usage: images.py ASSET_DIR      (needs Pillow; reads ASSET_DIR/fonts/Onest-Bold.ttf)

Sizes follow where the views draw each picture, at twice the logical size where
the picture has edges worth keeping sharp; soft glows are drawn smaller and
scaled up by the views. Every picture is a pure function of this script, so
running it again gives the same files.
"""
import math
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

ORANGE = (0xF9, 0x73, 0x16)
ORANGE_LIGHT = (0xFB, 0x92, 0x3C)
ORANGE_DARK = (0xEA, 0x58, 0x0C)
VIOLET = (0x8B, 0x5C, 0xF6)
GREEN = (0x22, 0xC5, 0x5E)
SS = 4  # supersampling factor for shapes drawn with hard edges


def save(img, path):
    img.save(path, optimize=True)


def radial(size, colour, peak, falloff=4.0, centre=None, radius=None):
    """A round glow: alpha peak at the centre, easing to exactly 0 at radius."""
    w, h = size
    cx, cy = centre if centre else (w / 2, h / 2)
    r0 = radius if radius else min(w, h) / 2
    alpha = Image.new("L", size)
    px = []
    for y in range(h):
        for x in range(w):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy) / r0
            if d >= 1:
                px.append(0)
                continue
            edge = 1 - d * d
            px.append(round(255 * peak * math.exp(-falloff * d * d) * edge * edge))
    alpha.putdata(px)
    img = Image.new("RGBA", size, colour + (0,))
    img.putalpha(alpha)
    return img


def over(dst, src):
    return Image.alpha_composite(dst, src)


def tint(size, layers):
    """Soft colour washes: each layer a radial glow at a relative centre."""
    img = Image.new("RGBA", size, (0, 0, 0, 0))
    w, h = size
    for colour, peak, (fx, fy), fr in layers:
        img = over(img, radial(size, colour, peak, 2.5, (fx * w, fy * h), fr * max(w, h)))
    return img


def hexagon(cx, cy, r):
    return [(cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a)))
            for a in range(-90, 270, 60)]


def emblem(side):
    """The emblem: an orange hexagon with a dark ring and tail (a Q) and a spark."""
    n = side * SS
    c = n / 2
    # Vertical gradient for the hexagon body.
    grad = Image.new("RGBA", (n, n))
    top, bottom = ORANGE_LIGHT, ORANGE_DARK
    gd = ImageDraw.Draw(grad)
    for y in range(n):
        t = y / (n - 1)
        gd.line([(0, y), (n, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,))
    mask = Image.new("L", (n, n), 0)
    md = ImageDraw.Draw(mask)
    md.polygon(hexagon(c, c, n * 0.48), fill=255)
    body = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    body.paste(grad, (0, 0), mask)
    d = ImageDraw.Draw(body)
    # The ring and its tail, cut in a deep brown.
    ink = (0x1C, 0x0F, 0x06, 255)
    ring_r, ring_w = n * 0.2, round(n * 0.07)
    d.ellipse([c - ring_r, c - ring_r, c + ring_r, c + ring_r], outline=ink, width=ring_w)
    d.line([(c + ring_r * 0.35, c + ring_r * 0.35), (c + ring_r * 1.25, c + ring_r * 1.25)], fill=ink, width=ring_w)
    # A small four-pointed spark at the upper right, in warm white.
    sx, sy, s = c + n * 0.2, c - n * 0.22, n * 0.075
    d.polygon([(sx, sy - s), (sx + s * 0.28, sy - s * 0.28), (sx + s, sy), (sx + s * 0.28, sy + s * 0.28),
               (sx, sy + s), (sx - s * 0.28, sy + s * 0.28), (sx - s, sy), (sx - s * 0.28, sy - s * 0.28)],
              fill=(0xFF, 0xF7, 0xED, 255))
    return body.resize((side, side), Image.LANCZOS)


def word_mark(font_path, size):
    """The emblem followed by the word "Quendarholm" in Onest Bold, white."""
    w, h = size
    img = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
    mark = emblem(h).resize((h * SS, h * SS), Image.LANCZOS)
    img.paste(mark, (0, 0), mark)
    gap = round(h * 0.14) * SS
    room = w * SS - h * SS - gap
    text = "Quendarholm"
    font_size = h * SS
    font = ImageFont.truetype(font_path, font_size)
    while font.getlength(text) > room:
        font_size -= SS
        font = ImageFont.truetype(font_path, font_size)
    d = ImageDraw.Draw(img)
    left, top, right, bottom = d.textbbox((0, 0), text, font=font)
    y = (h * SS - (bottom - top)) / 2 - top
    d.text((h * SS + gap, y), text, font=font, fill=(0xFA, 0xFA, 0xFA, 255))
    return img.resize(size, Image.LANCZOS)


def glow_of(picture, canvas, offset, colour, blur, strength):
    """A coloured, blurred copy of a picture's shape, placed on a larger canvas."""
    alpha = Image.new("L", canvas, 0)
    alpha.paste(picture.getchannel("A"), offset)
    alpha = alpha.filter(ImageFilter.GaussianBlur(blur))
    alpha = alpha.point(lambda v: min(255, round(v * strength)))
    out = Image.new("RGBA", canvas, colour + (0,))
    out.putalpha(alpha)
    return out


def badge_svg():
    """A neutral "licence confirmed" badge: a dark tile, a shield and a check."""
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="26" height="26" viewBox="0 0 26 26">\n'
        '<path d="M6 0L20 0A6 6 0 0 1 26 6L26 20A6 6 0 0 1 20 26L6 26A6 6 0 0 1 0 20L0 6A6 6 0 0 1 6 0Z" fill="#27272a"/>\n'
        '<path d="M6.5 0.5L19.5 0.5A6 6 0 0 1 25.5 6.5L25.5 19.5A6 6 0 0 1 19.5 25.5L6.5 25.5A6 6 0 0 1 0.5 19.5'
        'L0.5 6.5A6 6 0 0 1 6.5 0.5Z" fill="none" stroke="#3f3f46" stroke-width="1"/>\n'
        '<path d="M13 4.5L20 7L20 12.5C20 16.9 17.1 20.2 13 21.5C8.9 20.2 6 16.9 6 12.5L6 7Z" fill="#52525b"/>\n'
        '<path d="M9.6 12.9L12 15.3L16.6 10.5" fill="none" stroke="#4ade80" stroke-width="2" '
        'stroke-linecap="round" stroke-linejoin="round"/>\n'
        '</svg>\n')


def main():
    root = sys.argv[1]
    font = f"{root}/fonts/Onest-Bold.ttf"

    # images/: the emblem for the splash (128 logical px) and the word mark of
    # the header (248.96 x 60 logical px), both at twice their size.
    logo = emblem(256)
    save(logo, f"{root}/images/logo.png")
    full = word_mark(font, (498, 120))
    save(full, f"{root}/images/logo-full.png")
    with open(f"{root}/images/mojang.svg", "w", encoding="utf-8", newline="\n") as f:
        f.write(badge_svg())

    # fx/: glows behind the logos, drawn in the boxes the views give them.
    # Splash logo box: 208 logical px with the emblem at (40, 40), side 128.
    save(glow_of(logo, (416, 416), (80, 80), ORANGE, 28, 0.9), f"{root}/fx/logo-glow-splash.png")
    # Header glow box: 328.96 x 140 logical px around the 248.96 x 60 word mark.
    save(glow_of(full, (658, 280), (80, 80), ORANGE, 18, 0.55), f"{root}/fx/logo-full-glow.png")
    save(glow_of(full, (658, 280), (80, 80), ORANGE_LIGHT, 24, 0.9), f"{root}/fx/logo-full-glow-hover.png")

    # The wandering background glows (drawn up to about 1100 logical px wide;
    # soft enough to be stored smaller and scaled up).
    save(radial((512, 512), ORANGE, 0.42, 3.0), f"{root}/fx/glow-main.png")
    save(radial((384, 384), ORANGE_LIGHT, 0.5, 3.0), f"{root}/fx/glow-splash.png")
    # The halo pulsing over the online status dot (20 to 32 logical px).
    save(radial((64, 64), GREEN, 0.9, 2.0), f"{root}/fx/status-halo.png")

    # Tints: the main window's is drawn at 1000 x 700, the splash's at 400 x 500.
    save(tint((500, 350), [(ORANGE, 0.16, (0.0, 0.0), 0.75), (VIOLET, 0.10, (1.0, 1.0), 0.7)]),
         f"{root}/fx/tint-main.png")
    save(tint((200, 250), [(ORANGE, 0.18, (0.5, 0.0), 0.8), (VIOLET, 0.08, (0.5, 1.0), 0.6)]),
         f"{root}/fx/tint-splash.png")


if __name__ == "__main__":
    main()
