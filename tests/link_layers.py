#!/usr/bin/env python3
"""No library of the tree needs a symbol that only a library it does not link defines.

GNU ld reads each static archive once, in the order given, and CMake orders a
program's archives by the links the libraries declare. A library whose code
needs a function defined in a library above it (one that links it, or one it
never names) then links with lld, which does not care about order, and fails
with the default linker. This check finds such a need from the built archives
themselves, whatever the linker:

    link_layers.py <layers file> <nm> <c++ compiler>

The layers file (written by tests/CMakeLists.txt) has one line per library of
the tree: its name, its archive or object files, and the names of every
library it links directly or through others, tab-separated, lists joined by
";". For each library, every symbol its files leave undefined must be defined
in its own files, in a library it links, or in no library of the tree at all
(the system's libraries). A symbol the C and C++ runtimes define is the
system's even where a library of the tree defines it too (the real-time
guard of the tests replaces the allocator and the mutex functions). Exits 1
listing each library, symbol and the libraries that define it.
"""
import subprocess
import sys
from collections import defaultdict


def symbols(nm, files):
    """(defined, undefined) global symbol names of the archives or objects."""
    defined, undefined = set(), set()
    if not files:
        return defined, undefined
    out = subprocess.run([nm, "-g", "-P", *files], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        # Member headers ("lib.a[x.o]:") and file headers have no type field.
        if len(fields) < 2 or line.endswith(":"):
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind not in ("w", "v"):  # weak references may stay unresolved
            defined.add(name)
    return defined, undefined - defined


def runtime_symbols(nm, cxx):
    """The symbols the C and C++ runtimes a program links define."""
    names = set()
    for library in ("libstdc++.so.6", "libc.so.6", "libm.so.6", "libgcc_s.so.1"):
        path = subprocess.run([cxx, f"-print-file-name={library}"], check=True, capture_output=True,
                              text=True).stdout.strip()
        out = subprocess.run([nm, "-D", "-P", "--defined-only", path], check=True, capture_output=True,
                             text=True).stdout
        # Versioned names read "name@@VERSION" or "name@VERSION".
        names.update(line.split()[0].split("@")[0] for line in out.splitlines() if line.split())
    return names


def main():
    layers_file, nm, cxx = sys.argv[1], sys.argv[2], sys.argv[3]
    libraries = {}
    with open(layers_file, encoding="utf-8") as f:
        for line in f:
            name, files, links = (line.rstrip("\n").split("\t") + ["", ""])[:3]
            # An object library's files include its precompiled header, which has no symbols.
            code = [p for p in files.split(";") if p.endswith((".a", ".o"))]
            libraries[name] = (code, {l for l in links.split(";") if l} | {name})

    defined = {}
    undefined = {}
    for name, (files, _) in libraries.items():
        defined[name], undefined[name] = symbols(nm, files)
    definers = defaultdict(set)
    for name, names in defined.items():
        for symbol in names:
            definers[symbol].add(name)

    system = runtime_symbols(nm, cxx)
    faults = []
    for name, (_, links) in sorted(libraries.items()):
        for symbol in sorted(undefined[name]):
            where = definers.get(symbol)
            if where and not where & links and symbol not in system:
                faults.append(f"{name} needs {symbol}, defined only in {', '.join(sorted(where))}, which it does not link")
    if faults:
        print("libraries that need a symbol of a library they do not link:")
        # Names as the source spells them, where binutils can tell.
        text = "\n".join(faults)
        try:
            text = subprocess.run(["c++filt"], input=text, check=True, capture_output=True, text=True).stdout
        except (OSError, subprocess.CalledProcessError):
            pass
        print(text)
        return 1
    print(f"{len(libraries)} libraries: every symbol each needs is its own, a linked library's or the system's")
    return 0


if __name__ == "__main__":
    sys.exit(main())
