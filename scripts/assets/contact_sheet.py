#!/usr/bin/env python3
"""Lays every icon, glow, tint and logo of the embedded assets out on one PNG
for a person to look at.

Usage: contact_sheet.py ASSET_DIR ICON_PNG_DIR OUT.png

ICON_PNG_DIR holds each SVG rasterised at 96 px as <stem>.png (svg_to_png).
Icons are shown as drawn (white strokes) and tinted orange as the views tint
them; pictures are shown over the window's background colour, scaled down to
fit their cell, with their pixel size under them.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

BG = (10, 10, 10, 255)
CELL_BG = (23, 23, 23, 255)
TEXT = (200, 200, 200, 255)
ACCENT = (0xF9, 0x73, 0x16)


def label_font(root, size):
    return ImageFont.truetype(os.path.join(root, "fonts", "Onest-Medium.ttf"), size)


def tinted(icon, colour):
    out = Image.new("RGBA", icon.size, colour + (0,))
    out.putalpha(icon.getchannel("A"))
    return out


def main():
    root, icon_dir, out_path = sys.argv[1:4]
    small, title = label_font(root, 13), label_font(root, 20)
    icons = sorted(f for f in os.listdir(os.path.join(root, "icons")) if f.endswith(".svg"))
    pictures = [f"fx/{f}" for f in sorted(os.listdir(os.path.join(root, "fx")))]
    pictures += ["images/logo.png", "images/logo-full.png", "images/mojang.svg"]

    cols, cell, pad = 9, 150, 16
    icon_rows = (len(icons) + cols - 1) // cols
    pcell_w, pcell_h, pcols = 340, 260, 4
    pic_rows = (len(pictures) + pcols - 1) // pcols
    width = max(cols * cell, pcols * pcell_w) + 2 * pad
    height = 50 + icon_rows * cell + 50 + pic_rows * pcell_h + pad
    sheet = Image.new("RGBA", (width, height), BG)
    d = ImageDraw.Draw(sheet)

    d.text((pad, 14), f"icons ({len(icons)}): SDL2_image rasteriser, white and tinted", font=title, fill=TEXT)
    for i, name in enumerate(icons):
        x, y = pad + (i % cols) * cell, 50 + (i // cols) * cell
        d.rounded_rectangle([x + 4, y + 4, x + cell - 4, y + cell - 4], 10, fill=CELL_BG)
        icon = Image.open(os.path.join(icon_dir, name[:-4] + ".png")).convert("RGBA")
        big = icon.resize((64, 64), Image.LANCZOS)
        sheet.alpha_composite(big, (x + 14, y + 22))
        sheet.alpha_composite(tinted(icon.resize((24, 24), Image.LANCZOS), ACCENT), (x + 96, y + 30))
        sheet.alpha_composite(tinted(icon.resize((18, 18), Image.LANCZOS), (0xFA, 0xFA, 0xFA)), (x + 99, y + 66))
        d.text((x + cell / 2, y + cell - 22), name, font=small, fill=TEXT, anchor="mm")

    top = 50 + icon_rows * cell + 10
    d.text((pad, top), "pictures: fx/ glows and tints, images/ logos and badge (over #0a0a0a)", font=title, fill=TEXT)
    top += 40
    for i, path in enumerate(pictures):
        x, y = pad + (i % pcols) * pcell_w, top + (i // pcols) * pcell_h
        d.rounded_rectangle([x + 4, y + 4, x + pcell_w - 4, y + pcell_h - 4], 10, outline=(38, 38, 38, 255))
        if path.endswith(".svg"):
            pic = Image.open(os.path.join(icon_dir, "mojang.png")).convert("RGBA")
            size_text = "svg, 26 x 26 units"
        else:
            pic = Image.open(os.path.join(root, path)).convert("RGBA")
            size_text = f"{pic.width} x {pic.height} px"
        box_w, box_h = pcell_w - 24, pcell_h - 60
        f = min(box_w / pic.width, box_h / pic.height, 1.0 if not path.endswith(".svg") else 4.0)
        shown = pic.resize((max(1, round(pic.width * f)), max(1, round(pic.height * f))), Image.LANCZOS)
        sheet.alpha_composite(shown, (int(x + (pcell_w - shown.width) / 2), int(y + 12 + (box_h - shown.height) / 2)))
        d.text((x + pcell_w / 2, y + pcell_h - 38), path, font=small, fill=TEXT, anchor="mm")
        d.text((x + pcell_w / 2, y + pcell_h - 20), size_text, font=small, fill=(140, 140, 140, 255), anchor="mm")

    sheet.convert("RGB").save(out_path, optimize=True)
    print(out_path)


if __name__ == "__main__":
    main()
