#include "package/unzip.h"

#include <zip.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace oqcli {

namespace {

// The shortest zip archive is an empty end-of-central-directory record.
constexpr std::size_t kMinArchiveBytes = 22;
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipHandle = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryFile = std::unique_ptr<zip_file_t, FileCloser>;

ZipHandle openArchive(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kMinArchiveBytes) throw std::runtime_error("not a zip archive");
    zip_error_t error;
    zip_error_init(&error);
    // The buffer is borrowed (freep = 0): the caller keeps it alive for the call.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        throw std::runtime_error("not a zip archive");
    }
    // No ZIP_CHECKCONS: an archive that lists one name twice is accepted and
    // the later entry wins.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(source);
        throw std::runtime_error("not a zip archive");
    }
    return ZipHandle(archive);
}

// A package file on disk: libzip reads the end record and the central
// directory, and later only the entries that are opened.
ZipHandle openArchiveFile(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path file(path);
    if (!std::filesystem::is_regular_file(file, ec)) throw std::runtime_error("cannot read " + path);
    // libzip takes an empty file for an empty archive; unzip refuses anything
    // shorter than an end record, and so does this reader.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw std::runtime_error("cannot read " + path);
    if (size < kMinArchiveBytes) throw std::runtime_error("not a zip archive");
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        if (error == ZIP_ER_OPEN || error == ZIP_ER_NOENT) throw std::runtime_error("cannot read " + path);
        throw std::runtime_error("not a zip archive");
    }
    return ZipHandle(archive);
}

bool isDirectory(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat) {
    const std::string name = stat.name;
    if (!name.empty() && name.back() == '/') return true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, ZIP_FL_UNCHANGED, &system, &attributes) == 0)
        return (attributes & kDosDirectoryAttribute) != 0;
    return false;
}

struct EntryInfo {
    zip_uint64_t index;
    std::string name;
    zip_uint64_t size;
    bool readable; // stored or deflated, not encrypted
};

// Lists the file entries and applies the size limits before a single byte is
// inflated, so a small archive cannot make us allocate gigabytes.
std::vector<EntryInfo> listFileEntries(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<EntryInfo> entries;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) continue;
        const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
        if ((stat.valid & needed) != needed || stat.name == nullptr) continue;
        if (isDirectory(archive, index, stat)) continue;
        if (stat.size > kMaxEntryBytes) throw std::runtime_error("entry too large");
        total += stat.size;
        const bool methodOk = stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE;
        const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
        entries.push_back({index, stat.name, stat.size, methodOk && !encrypted});
    }
    if (total > kMaxTotalBytes) throw std::runtime_error("larger than 50 MB uncompressed");
    return entries;
}

oq::Bytes extract(zip_t* archive, const EntryInfo& entry) {
    const auto fail = [&] { return std::runtime_error("cannot extract " + entry.name); };
    if (!entry.readable) throw fail();
    EntryFile file(zip_fopen_index(archive, entry.index, 0));
    if (!file) throw fail();

    // Read one byte past the recorded size: an entry that inflates to more
    // than the archive claims is damaged, not silently cut.
    oq::Bytes bytes(static_cast<std::size_t>(entry.size) + 1);
    std::size_t filled = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) throw fail(); // includes CRC mismatches, reported at the end of the data
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        if (filled == bytes.size()) throw fail();
    }
    if (filled != entry.size) throw fail();
    bytes.resize(filled);
    return bytes;
}

} // namespace

oq::EntryMap unzip(const std::uint8_t* data, std::size_t size) {
    ZipHandle archive = openArchive(data, size);
    oq::EntryMap map;
    for (const EntryInfo& entry : listFileEntries(archive.get()))
        map.insert_or_assign(entry.name, extract(archive.get(), entry));
    return map;
}

struct PackageArchive::Archive {
    ZipHandle zip;
    std::vector<EntryInfo> infos; // one per entry of entries_, in the same order
};

PackageArchive::PackageArchive(const std::string& path) : archive_(std::make_unique<Archive>()) {
    archive_->zip = openArchiveFile(path);
    std::vector<EntryInfo> listed = listFileEntries(archive_->zip.get());
    // The later record of a name wins, as in unzip.
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < listed.size(); ++i) last[listed[i].name] = i;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (last[listed[i].name] != i) continue;
        entries_.push_back({listed[i].name, listed[i].size});
        archive_->infos.push_back(std::move(listed[i]));
    }
}

PackageArchive::~PackageArchive() = default;

const PackageArchive::Entry* PackageArchive::find(const std::string& name) const noexcept {
    for (const Entry& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

oq::Bytes PackageArchive::read(const Entry& entry) const {
    // Pointers compared through std::less, which orders any two: an entry
    // of another archive is refused, not read out of bounds.
    const std::less<const Entry*> before;
    const Entry* first = entries_.data();
    if (before(&entry, first) || !before(&entry, first + entries_.size()))
        throw std::runtime_error("cannot extract " + entry.name);
    return extract(archive_->zip.get(), archive_->infos[static_cast<std::size_t>(&entry - first)]);
}

std::optional<oq::Bytes> readManifest(const std::string& path) {
    const PackageArchive archive(path);
    const PackageArchive::Entry* manifest = archive.find("manifest.json");
    if (manifest == nullptr) return std::nullopt;
    if (manifest->size > kMaxManifestBytes) throw std::runtime_error("manifest.json: larger than 256 KB");
    return archive.read(*manifest);
}

} // namespace oqcli
