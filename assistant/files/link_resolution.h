// Symbolic links resolved in every component of a path, so that a path can
// be compared with a folder: a link anywhere on the way (a linked folder, a
// linked home folder, a linked file) is followed, "." and ".." are taken on
// the resolved path as the system would take them. Nothing needs to exist:
// a missing component is taken as it is written.
//
// A link whose chain of targets is longer than kMaxLinkHops, or a path whose
// links add up to more than kMaxTotalHops (loops), is refused. Any thread.
#pragma once

#include <optional>
#include <string>

namespace oq::paths {

inline constexpr int kMaxLinkHops = 8;
inline constexpr int kMaxTotalHops = 40;

// `absolutePath` (starting with "/") with every link resolved; nothing when
// the path is relative or a chain is too long.
std::optional<std::string> resolveLinks(const std::string& absolutePath);

// Whether `path` lies strictly below `folder` (both resolved, no trailing
// separator unless the folder is "/").
bool isStrictlyBelow(const std::string& path, const std::string& folder);

} // namespace oq::paths
