// Lists the entries of a package (a .oq file or an unpacked folder) with
// their sizes, and prints its content hash.
#include <cstdio>
#include <exception>

#include "package/package.h"
#include "package/package_reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <package.oq | package folder>\n", argv[0]);
        return 2;
    }
    try {
        oq::Package package{oqcli::readPackage(argv[1])};
        for (const auto& [path, bytes] : package.entries) std::printf("%10zu  %s\n", bytes.size(), path.c_str());
        std::printf("content hash: %s\n", package.contentHash().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
}
