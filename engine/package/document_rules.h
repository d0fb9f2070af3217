// The rules of the three package documents, applied to an already parsed JSON
// document. Internal to parsePlugin, which calls them in package order; each
// throws oq::LoadError at the first fault.
#pragma once

#include <string>

#include "package/graph_spec.h"
#include "package/json_read.h"
#include "package/manifest.h"
#include "package/package.h"
#include "package/preset.h"

namespace oq::rules {

// Paths rooted at "manifest"; `package` is consulted for sample assets only.
Manifest readManifest(const jsonread::Json& doc, const Package& package);

// Paths rooted at `entryName` ("presets/<id>.json").
Preset readPreset(const jsonread::Json& doc, const std::string& id, const std::string& entryName,
                  const Manifest& manifest);

// Paths rooted at "graph".
GraphSpec readGraph(const jsonread::Json& doc);

} // namespace oq::rules
