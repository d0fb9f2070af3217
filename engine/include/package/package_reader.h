// Reads a package given by a path: a .oq zip file or an unpacked package
// folder. Failures throw std::runtime_error (file-system errors of the folder
// walk are passed on as std::filesystem::filesystem_error).
#pragma once

#include <cstddef>
#include <string>

#include "package/package.h"

namespace oqcli {

// Most files a package folder may hold (as many as a zip archive holds
// without its 64-bit extension).
inline constexpr std::size_t kMaxFolderEntries = 65'535;

// The whole file as bytes; "cannot read <path>" when it is not a readable
// regular file.
oq::Bytes readFile(const std::string& path);

// Folder: every regular file below it under its path relative to the folder,
// as written. A link counts only when it resolves inside the folder (a link to
// a file there is read under the link's name; one to a folder there is not
// descended into); a link that leads outside, dangles or loops refuses the
// package with "<entry>: link leads outside the package folder" or
// "<entry>: link cannot be resolved". Refused like a zip ("entry too large",
// "larger than 50 MB uncompressed") from the file sizes before any file is
// read, and again while reading, whatever size a file reports; a folder of
// more than kMaxFolderEntries files is refused while it is walked ("more
// than 65535 entries"). The walk keeps only entry names: memory beyond the
// files' own bytes stays small however many files there are.
// Anything else: the file's bytes decoded as a zip archive.
oq::EntryMap readPackage(const std::string& path);

} // namespace oqcli
