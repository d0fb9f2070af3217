#!/usr/bin/env python3
"""Builds the assistant's page: the fifteen files the plug-in compiles in.

The scripts and the style sheet are assembled from the parts that
sources.txt lists under their names, each part after a mark line naming it,
each script in strict mode;
app-generate.js gets the tool catalogue (tools.json) in place of its
"oq-tool-catalogue" mark; index.html gets the inline icon sprite in place of
its "oq-icon-sprite" comment; the faceplate script is the one ui/ assembled;
the fonts are Debian's Manrope (subset to Latin, WOFF2) and Instrument Serif
from the @fontsource package; the two logos are rendered from our own
drawings with rsvg-convert. The licences of the third-party assets are
written beside the files.

Usage: build_page.py SOURCE_DIR OUT_DIR FACEPLATE_SCRIPT NODE_MODULES MANROPE_DIR RSVG_CONVERT
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "ui", "build"))
from subset_font import UNICODES, subset  # noqa: E402  (one subsetting rule for every page font)

ASSEMBLED = ["oq-host.js", "oq-api.js", "oq-orb.js", "app.js", "app-backend.js", "app-generate.js", "main.js", "app.css"]
# The folders beside the part folders: the build's own, the drawings and the icons.
NOT_PARTS = {"build", "art", "icons"}
SPRITE_MARK = "<!-- oq-icon-sprite -->"
CATALOGUE_MARK = "/* oq-tool-catalogue */ []"
# The page draws the musical flat and sharp signs and arrows besides Latin.
PAGE_UNICODES = UNICODES + ",U+2190-2193,U+2260,U+2264-2265,U+266D,U+266F,U+00D7"
LOGOS = [("logo-full.svg", "logo-full.png", 640, 145), ("logo-mark.svg", "logo-mark.png", 128, 128)]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


# sources.txt: served name -> [part path], in the list's order. A line
# "name:" starts a served file; each further line names one of its parts,
# of the same kind (.js or .css). Every script and style sheet in the part
# folders is listed exactly once, so a part cannot be left out unseen.
def source_lists(source_dir):
    lists, current = {}, None
    for number, line in enumerate(read(os.path.join(source_dir, "sources.txt")).splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.endswith(":"):
            current = lists.setdefault(line[:-1], [])
        elif current is None:
            sys.exit(f"build_page: sources.txt:{number}: a part before any served name")
        else:
            current.append(line)
    if sorted(lists) != sorted(ASSEMBLED) or not all(lists.values()):
        sys.exit("build_page: sources.txt must list parts for exactly " + ", ".join(ASSEMBLED))
    for name, parts in lists.items():
        for part in parts:
            if os.path.splitext(part)[1] != os.path.splitext(name)[1]:
                sys.exit(f"build_page: sources.txt: {part} is not of the kind of {name}")
    listed = [part for parts in lists.values() for part in parts]
    found = []
    for folder in sorted(os.listdir(source_dir)):
        if folder in NOT_PARTS or not os.path.isdir(os.path.join(source_dir, folder)):
            continue
        for d, _, files in os.walk(os.path.join(source_dir, folder)):
            found += [os.path.relpath(os.path.join(d, f), source_dir).replace(os.sep, "/")
                      for f in files if f.endswith((".js", ".css"))]
    if sorted(listed) != sorted(found):
        odd = sorted(set(listed) ^ set(found)) or sorted({p for p in listed if listed.count(p) > 1})
        sys.exit("build_page: sources.txt and the part folders differ at " + ", ".join(odd))
    return lists


# One served file: its parts in order, each after its mark, one blank line
# between parts. A script is strict as a whole: its first line is the
# directive, which covers all its parts (and no other script of the page).
def assemble(source_dir, name, parts):
    script = name.endswith(".js")
    mark = "// ---- %s" if script else "/* ---- %s */"
    text = "\n".join(mark % part + "\n" + read(os.path.join(source_dir, part)).rstrip() + "\n" for part in parts)
    return '"use strict";\n' + text if script else text


def icon_names(source_dir):
    text = read(os.path.join(source_dir, "icons", "names.txt"))
    names = " ".join(l for l in text.splitlines() if not l.startswith("#")).split()
    if len(set(names)) != len(names):
        sys.exit("build_page: icons/names.txt names an icon twice")
    return names


# The drawing inside one 24 x 24 icon file: its elements without the outer
# <svg> (whose stroke settings the page's icon class gives instead).
def icon_body(path):
    text = re.sub(r"<!--.*?-->", "", read(path), flags=re.S)
    m = re.search(r"<svg\b[^>]*>(.*)</svg>", text, flags=re.S)
    if not m or 'viewBox="0 0 24 24"' not in text:
        sys.exit(f"build_page: {path} is not a 24 x 24 icon")
    body = re.sub(r"\s+", " ", m.group(1)).strip()
    if re.search(r"<(script|style|foreignObject|image|use)\b|\son\w+\s*=|href", body, flags=re.I):
        sys.exit(f"build_page: {path} holds more than shapes")
    return body


def sprite(source_dir, lucide_dir):
    symbols = []
    for name in icon_names(source_dir):
        own = os.path.join(source_dir, "icons", name + ".svg")
        path = own if os.path.exists(own) else os.path.join(lucide_dir, "icons", name + ".svg")
        if not os.path.exists(path):
            sys.exit(f"build_page: no drawing for icon {name}")
        symbols.append(f'<symbol id="i-{name}" viewBox="0 0 24 24">{icon_body(path)}</symbol>')
    return ('<svg class="sprite" xmlns="http://www.w3.org/2000/svg" aria-hidden="true" focusable="false">'
            + "".join(symbols) + "</svg>")


def licence_texts(source_dir, node_modules):
    manrope = read(os.path.join(source_dir, "..", "..", "ui", "fonts", "OQ-Manrope-OFL.txt"))
    ofl = manrope[manrope.index("Copyright"):]
    return {
        "manrope.woff2.LICENSE.txt":
            "manrope.woff2 is the Manrope typeface (Medium) from Debian's fonts-manrope, subset to Latin and\n"
            "converted to WOFF2. It is licensed under the SIL Open Font License 1.1:\n\n" + ofl,
        "instrument-serif.woff2.LICENSE.txt":
            "instrument-serif.woff2 and instrument-serif-italic.woff2 are Instrument Serif (Latin) from the\n"
            "@fontsource/instrument-serif package, licensed under the SIL Open Font License 1.1:\n\n"
            + read(os.path.join(node_modules, "@fontsource", "instrument-serif", "LICENSE")),
        "icons.LICENSE.txt":
            "The icons of index.html's sprite come from the lucide-static package, under this licence;\n"
            "the icon \"kindra\" is drawn for Orquilo.\n\n"
            + read(os.path.join(node_modules, "lucide-static", "LICENSE")),
    }


def main():
    source_dir, out_dir, faceplate, node_modules, manrope_dir, rsvg = sys.argv[1:7]
    lucide_dir = os.path.join(node_modules, "lucide-static")
    serif_dir = os.path.join(node_modules, "@fontsource", "instrument-serif", "files")
    os.makedirs(out_dir, exist_ok=True)

    assembled = {name: assemble(source_dir, name, parts) for name, parts in source_lists(source_dir).items()}
    shutil.copyfile(faceplate, os.path.join(out_dir, "oq-faceplate.classic.js"))

    # The tool catalogue is data of its own; the page reads it as a literal.
    generate = assembled["app-generate.js"]
    if generate.count(CATALOGUE_MARK) != 1:
        sys.exit("build_page: app-generate.js must hold the tool catalogue mark exactly once")
    catalogue = json.loads(read(os.path.join(source_dir, "tools.json")))
    if not isinstance(catalogue, list) or not all(isinstance(c, dict) and c.get("id") for c in catalogue):
        sys.exit("build_page: tools.json must be a list of cards with ids")
    assembled["app-generate.js"] = generate.replace(CATALOGUE_MARK, json.dumps(catalogue, ensure_ascii=False, indent=1))
    for name, text in assembled.items():
        write(os.path.join(out_dir, name), text)

    page = read(os.path.join(source_dir, "index.html"))
    if page.count(SPRITE_MARK) != 1:
        sys.exit("build_page: index.html must hold the sprite comment exactly once")
    write(os.path.join(out_dir, "index.html"), page.replace(SPRITE_MARK, sprite(source_dir, lucide_dir)))

    with tempfile.TemporaryDirectory() as tmp:
        data = subset(os.path.join(manrope_dir, "Manrope-Medium.ttf"), os.path.join(tmp, "m.woff2"), PAGE_UNICODES)
    with open(os.path.join(out_dir, "manrope.woff2"), "wb") as f:
        f.write(data)
    shutil.copyfile(os.path.join(serif_dir, "instrument-serif-latin-400-normal.woff2"),
                    os.path.join(out_dir, "instrument-serif.woff2"))
    shutil.copyfile(os.path.join(serif_dir, "instrument-serif-latin-400-italic.woff2"),
                    os.path.join(out_dir, "instrument-serif-italic.woff2"))

    for src, out, width, height in LOGOS:
        subprocess.run([rsvg, "-w", str(width), "-h", str(height), "-o", os.path.join(out_dir, out),
                        os.path.join(source_dir, "art", src)], check=True)

    for name, text in licence_texts(source_dir, node_modules).items():
        write(os.path.join(out_dir, name), text)


if __name__ == "__main__":
    main()
