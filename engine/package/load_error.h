// The error of the package model and of the graph compiler.
//
// A fault names its place as a dotted path ("manifest.parameters[2]",
// "graph.voice.nodes.osc1", or an entry name) and a short lower-case message.
// Only the joined text is kept: what() is path + ": " + message, and callers
// show it as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace oq {

class LoadError : public std::runtime_error {
  public:
    LoadError(const std::string& path, const std::string& message);
};

} // namespace oq
