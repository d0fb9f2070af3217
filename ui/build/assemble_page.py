#!/usr/bin/env python3
"""Assembles the host page from its frame and its parts.

The frame holds the placeholders @HOST_STYLES@ (inside its style element) and
@HOST_SCRIPT@ (inside its one inline script element), each on a line of its
own. The .css parts become the style sheet as they are; the .js parts share
one function scope in strict mode:

    (function () { "use strict"; <js...> })();

so the page defines no globals of its own. Then @OQ_WEBSITE_URL@ becomes the
website address (checked by the build's configuration; it must appear).

Usage: assemble_page.py OUT FRAME WEBSITE SOURCE...
"""
import sys


def main():
    out_path, frame_path, website = sys.argv[1:4]
    sources = sys.argv[4:]
    styles, scripts = [], []
    for src in sources:
        text = open(src, encoding="utf-8").read().rstrip() + "\n"
        name = src.rsplit("/", 1)[-1]
        if src.endswith(".css"):
            styles.append(text)
        elif src.endswith(".js"):
            scripts.append("// ---- %s\n%s" % (name, text))
        else:
            sys.exit("assemble_page: unknown source type " + src)
    page = open(frame_path, encoding="utf-8").read()
    for placeholder in ("@HOST_STYLES@", "@HOST_SCRIPT@"):
        if placeholder not in page:
            sys.exit("assemble_page: %s has no %s" % (frame_path, placeholder))
    script = '(function () {\n"use strict";\n%s})();' % "\n".join(scripts)
    page = page.replace("@HOST_STYLES@", "".join(styles).rstrip("\n"))
    page = page.replace("@HOST_SCRIPT@", script)
    if "@OQ_WEBSITE_URL@" not in page:
        sys.exit("assemble_page: no @OQ_WEBSITE_URL@ placeholder in the page or its parts")
    page = page.replace("@OQ_WEBSITE_URL@", website)
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
