#include "package/package_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "package/unzip.h"

namespace fs = std::filesystem;

namespace oqcli {

namespace {

// True when `path` is `folder` or lies below it (both canonical).
bool isInside(const fs::path& path, const fs::path& folder) {
    const auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// One file of a package folder, read to its end but never past `limit`
// bytes: the size the file system reports is not trusted (files under /proc
// report 0 and go on). Opened without following a link in its last
// component and without blocking, and only when it is a regular file, so a
// file swapped for a link or a pipe after the walk is not read.
// The bytes are held in a buffer of the reported size (and one byte more,
// which tells a file that goes on): a folder of many small files costs their
// sizes, not a read buffer each. Only a file that holds more than it
// reported grows the buffer.
// more = true when the file holds more than `limit` bytes.
oq::Bytes readBounded(const fs::path& file, std::uint64_t limit, bool& more) {
    const auto cannotRead = [&] { return std::runtime_error("cannot read " + file.string()); };
    Fd in{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw cannotRead();
    constexpr std::size_t kChunk = 1 << 16;
    const auto reported = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    oq::Bytes bytes(static_cast<std::size_t>(std::min(reported, limit) + 1));
    std::size_t have = 0;
    more = false;
    for (;;) {
        if (have == bytes.size()) {
            if (have > limit) {
                more = true;
                break;
            }
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, have + std::max(have, kChunk))));
        }
        const ssize_t got = ::read(in.fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw cannotRead();
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    if (have > reported) bytes.shrink_to_fit();
    return bytes;
}

// A file of the walk: its entry name, and whether it is a link (resolved
// when checked and again when read, never kept resolved).
struct FolderFile {
    std::string name;
    bool link = false;
};

} // namespace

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
    // its target, on top of another entry.
    // A package folder is self-contained: a link is followed only when what
    // it resolves to lies inside the folder; one that leads out of it (to a
    // user's file, to /proc), dangles or loops refuses the package, naming
    // the link. Links to folders inside are not descended into.
    // The files are untrusted like a zip's entries and held to the same
    // limits, judged from their sizes before a single one is read and again
    // while reading.
    // The walk is taken in name order, so the fault reported is the same on
    // every file system.
    // The walk keeps only each entry's name (its count bounded as it goes);
    // paths are made again from the folder and the name when needed.
    const fs::path folder = fs::canonical(root);
    std::vector<FolderFile> walk;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const bool link = entry.is_symlink();
        if (!link && !entry.is_regular_file()) continue;
        if (walk.size() == kMaxFolderEntries) throw std::runtime_error("more than 65535 entries");
        walk.push_back({entry.path().lexically_relative(root).generic_string(), link});
    }
    std::sort(walk.begin(), walk.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

    // Each file's path as it is read: a link's resolved target, checked to
    // lie inside the folder (again when read, so a link changed meanwhile
    // cannot lead out); empty for a link to a folder (skipped).
    const auto sourceOf = [&](const FolderFile& file) -> fs::path {
        const fs::path entry = root / file.name;
        if (!file.link) return entry;
        std::error_code ec;
        const fs::path target = fs::canonical(entry, ec);
        if (ec) throw std::runtime_error(file.name + ": link cannot be resolved");
        if (!isInside(target, folder)) throw std::runtime_error(file.name + ": link leads outside the package folder");
        return fs::is_regular_file(target) ? target : fs::path();
    };
    std::uint64_t total = 0;
    for (const FolderFile& file : walk) {
        const fs::path source = sourceOf(file);
        if (source.empty()) continue;
        const std::uint64_t size = fs::file_size(source);
        if (size > kMaxEntryBytes) throw std::runtime_error("entry too large");
        total += size;
    }
    if (total > kMaxTotalBytes) throw std::runtime_error("larger than 50 MB uncompressed");
    oq::EntryMap map;
    std::uint64_t read = 0;
    for (const FolderFile& file : walk) {
        const fs::path source = sourceOf(file);
        if (source.empty()) continue;
        const std::uint64_t limit = std::min(kMaxEntryBytes, kMaxTotalBytes - read);
        bool more = false;
        oq::Bytes bytes = readBounded(source, limit, more);
        if (more) {
            throw std::runtime_error(bytes.size() > kMaxEntryBytes ? "entry too large"
                                                                   : "larger than 50 MB uncompressed");
        }
        read += bytes.size();
        // In name order, so each goes in at the end.
        map.emplace_hint(map.end(), file.name, std::move(bytes));
    }
    return map;
}

} // namespace oqcli
