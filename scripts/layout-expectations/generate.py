#!/usr/bin/env python3
"""Computes the expected child bounds of the layout cases with a headless
Chromium and writes them to libs/qh-gui/tests/layout/expected.json.

Usage: scripts/layout-expectations/generate.py   (needs Debian's chromium)

Every div is a flex container, border-box sized, position: relative and with
overlay (zero-width) scroll bars, as
qh-gui's boxes are. Bounds are the children's border boxes relative to the
container's border box.
"""
import html
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
OUT = os.path.join(ROOT, "libs", "qh-gui", "tests", "layout", "expected.json")


def child_html(c):
    if isinstance(c, str):
        return '<div class="c" style="%s"></div>' % html.escape(c)
    inner = "".join('<div style="%s"></div>' % html.escape(g) for g in c.get("children", []))
    return '<div class="c" style="%s">%s</div>' % (html.escape(c["style"]), inner)


def page(cases):
    parts = ["<!doctype html><html><head><style>",
             "body{margin:0} div{display:flex;box-sizing:border-box;position:relative;min-width:auto;scrollbar-width:none}",
             ".case{position:absolute;left:0;top:0}",
             "</style></head><body>"]
    for i, case in enumerate(cases):
        parts.append('<div class="case" id="case%d" style="%s">%s</div>'
                     % (i, html.escape(case["container"]), "".join(child_html(c) for c in case["children"])))
    parts.append('<pre id="out"></pre><script>')
    parts.append("""
const out = [];
document.querySelectorAll('.case').forEach(c => {
  const r = c.getBoundingClientRect();
  const kids = [];
  for (const k of c.children) {
    const b = k.getBoundingClientRect();
    kids.push([b.left - r.left, b.top - r.top, b.width, b.height]);
  }
  out.push(kids);
});
document.getElementById('out').textContent = JSON.stringify(out);
document.querySelectorAll('.case').forEach(c => c.remove());
</script></body></html>""")
    return "".join(parts)


def main():
    with open(os.path.join(HERE, "cases.json"), encoding="utf-8") as f:
        cases = json.load(f)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "cases.html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(page(cases))
        profile = os.path.join(tmp, "profile")
        dom = subprocess.run(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
             "--dump-dom", "file://" + path],
            check=True, capture_output=True, text=True).stdout
    start = dom.index('<pre id="out">') + len('<pre id="out">')
    results = json.loads(html.unescape(dom[start:dom.index("</pre>", start)]))
    for case, kids in zip(cases, results):
        case["expected"] = [[round(v, 3) for v in k] for k in kids]
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        f.write("[\n" + ",\n".join("  " + json.dumps(c, ensure_ascii=False) for c in cases) + "\n]\n")
    print("wrote %d cases to %s" % (len(cases), OUT), file=sys.stderr)


if __name__ == "__main__":
    main()
