#!/usr/bin/env python3
"""Builds the page font "OQ Manrope" for the web scripts.

Subsets Debian's Manrope faces to Latin with pyftsubset (fontTools), as WOFF2,
and writes the three @font-face rules with the files as data addresses. The
font's licence (SIL OFL 1.1) ships beside the scripts as ui/fonts/OQ-Manrope-OFL.txt.

Usage: subset_font.py FONT_DIR OUT_CSS
"""
import base64
import os
import subprocess
import sys
import tempfile

# Latin and the punctuation the pages draw (middle dot, ellipsis, minus sign).
UNICODES = ",".join([
    "U+0000-00FF", "U+0131", "U+0152-0153", "U+02BB-02BC", "U+02C6", "U+02DA", "U+02DC",
    "U+2013-2014", "U+2018-201A", "U+201C-201E", "U+2022", "U+2026", "U+2039-203A",
    "U+2074", "U+20AC", "U+2122", "U+2191", "U+2193", "U+2212", "U+2215", "U+FEFF", "U+FFFD",
])

# face file -> CSS weight range it serves
FACES = [("Manrope-Medium.ttf", "500"), ("Manrope-Bold.ttf", "600 700"), ("Manrope-ExtraBold.ttf", "800")]


def subset(src, out, unicodes=UNICODES):
    subprocess.run([sys.executable, "-m", "fontTools.subset", src,
                    "--unicodes=" + unicodes, "--flavor=woff2", "--no-hinting",
                    "--layout-features=kern,liga,tnum,lnum", "--output-file=" + out],
                   check=True)
    with open(out, "rb") as f:
        return f.read()


def main():
    font_dir, out_css = sys.argv[1:3]
    rules = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, weight in FACES:
            data = subset(os.path.join(font_dir, name), os.path.join(tmp, name + ".woff2"))
            rules.append('@font-face{font-family:"OQ Manrope";font-style:normal;font-weight:%s;'
                         'font-display:block;src:url("data:font/woff2;base64,%s") format("woff2")}'
                         % (weight, base64.b64encode(data).decode("ascii")))
    with open(out_css, "w", encoding="utf-8") as f:
        f.write("\n".join(rules) + "\n")


if __name__ == "__main__":
    main()
