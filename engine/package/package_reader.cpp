#include "package/package_reader.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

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
    // The files are untrusted like a zip's entries and held to the same
    // limits, judged from their sizes before a single one is read.
    std::vector<fs::path> files;
    std::uint64_t total = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::uint64_t size = entry.file_size();
        if (size > kMaxEntryBytes) throw std::runtime_error("entry too large");
        total += size;
        files.push_back(entry.path());
    }
    if (total > kMaxTotalBytes) throw std::runtime_error("larger than 50 MB uncompressed");
    oq::EntryMap map;
    for (const fs::path& file : files)
        map.insert_or_assign(file.lexically_relative(root).generic_string(), readFile(file.string()));
    return map;
}

} // namespace oqcli
