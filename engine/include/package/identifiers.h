// The identifier and version patterns of the package documents.
//
// Each function accepts exactly the texts that the whole-text pattern in its
// comment accepts (bytes, no locale, no case folding). They are hand-written
// scanners rather than std::regex: libstdc++'s regex executor recurses once per
// matched character, and a manifest may hold a version of many thousands of
// digits. All are pure, allocation-free and safe on any thread.
#pragma once

#include <string_view>

namespace oq {

// ^[a-z][a-z0-9_]{0,31}$ : manifest parameter ids and sample slot ids.
bool matchesId(std::string_view text);
// ^[a-z][a-z0-9_]{0,23}$ : graph node ids.
bool matchesNodeId(std::string_view text);
// ^oqp_[a-z0-9]{8,24}$ : the manifest's plug-in id.
bool matchesPluginId(std::string_view text);
// ^[a-z0-9][a-z0-9-]{0,47}$ : preset ids (they also name the preset entries).
bool matchesPresetId(std::string_view text);
// ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ : the manifest's version.
bool matchesVersion(std::string_view text);

} // namespace oq
