#!/usr/bin/env python3
"""Assembles one self-contained classic script from ordered sources.

The .css sources become one stylesheet text (every declaration made
"!important", so a host page's own styles cannot reach inside), prefixed with
the font rules; the .js sources then share one function scope that returns the
page global's value:

    var GLOBAL = (function () { "use strict"; const STYLESHEET = "..."; <js...>; return PUBLIC_API; })();

Loading the result defines GLOBAL and touches no document.

Usage: assemble_script.py OUT GLOBAL FONT_CSS LICENCE_NOTE SOURCE...
An empty FONT_CSS embeds no font and an empty LICENCE_NOTE adds no note.
"""
import json
import re
import sys

KEYFRAME_STEP = re.compile(r"^\s*(from|to|[\d.]+%)")


def split_declarations(body):
    """Splits a declaration block at semicolons outside quotes and parentheses."""
    parts, depth, quote, cur = [], 0, None, []
    for ch in body:
        if quote:
            if ch == quote:
                quote = None
        elif ch in "\"'":
            quote = ch
        elif ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif ch == ";" and depth == 0:
            parts.append("".join(cur))
            cur = []
            continue
        cur.append(ch)
    parts.append("".join(cur))
    return [p.strip() for p in parts if p.strip()]


def make_important(css, source):
    css = re.sub(r"/\*.*?\*/", "", css, flags=re.S)
    out, pos = [], 0
    # Innermost blocks hold declarations; their prelude decides whether
    # "!important" is allowed there (never inside keyframes).
    for m in re.finditer(r"([^{};]*)\{([^{}]*)\}", css):
        prelude, body = m.group(1), m.group(2)
        out.append(css[pos:m.start()])
        pos = m.end()
        if "@keyframes" in prelude or KEYFRAME_STEP.match(prelude):
            sys.exit("assemble_script: %s: keyframes are not supported" % source)
        decls = []
        for d in split_declarations(body):
            if ":" not in d:
                sys.exit("assemble_script: %s: bad declaration %r" % (source, d))
            decls.append(d if d.endswith("!important") else d + " !important")
        sel = " ".join(prelude.split())
        out.append(sel + "{" + ";".join(decls) + "}\n")
    out.append(css[pos:])
    return "".join(out)


def main():
    out_path, global_name, font_css, licence_note = sys.argv[1:5]
    sources = sys.argv[5:]
    css_parts = [open(font_css, encoding="utf-8").read()] if font_css else []
    js_parts = []
    for src in sources:
        text = open(src, encoding="utf-8").read()
        if src.endswith(".css"):
            css_parts.append(make_important(text, src))
        elif src.endswith(".js"):
            js_parts.append("// ---- %s\n%s" % (src.rsplit("/", 1)[-1], text.rstrip() + "\n"))
        else:
            sys.exit("assemble_script: unknown source type " + src)
    stylesheet = "".join(css_parts)
    note = "\n * " + licence_note if licence_note else ""
    script = (
        "/* %s: built from ui/faceplate; do not edit.%s */\n"
        "var %s = (function () {\n\"use strict\";\nconst STYLESHEET = %s;\n%s\nreturn PUBLIC_API;\n})();\n"
        % (out_path.rsplit("/", 1)[-1], note, global_name,
           json.dumps(stylesheet, ensure_ascii=True), "\n".join(js_parts)))
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(script)


if __name__ == "__main__":
    main()
