#include "package/package_reader.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "package/unzip.h"

namespace fs = std::filesystem;

namespace oqcli {

oq::Bytes readFile(const std::string& path) {
    // A stream opened on a folder can report success and then read nothing,
    // so the path must name a regular file (or a link to one) first.
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(path), ec)) throw std::runtime_error("cannot read " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    oq::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

oq::EntryMap readPackage(const std::string& path) {
    const fs::path root(path);
    if (!fs::is_directory(root)) {
        const oq::Bytes bytes = readFile(path);
        return unzip(bytes.data(), bytes.size());
    }
    // Entries are named lexically, by the path as written below the folder:
    // resolving links would let a link inside the package take the name of
    // its target, outside the package or on top of another entry.
    oq::EntryMap map;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().lexically_relative(root).generic_string();
        map.insert_or_assign(name, readFile(entry.path().string()));
    }
    return map;
}

} // namespace oqcli
