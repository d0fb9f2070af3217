/*
 * Joins both parts at construction, so the base class holds the finished text.
 */
#include "package/load_error.h"

namespace oq {

LoadError::LoadError(const std::string& path, const std::string& message) : std::runtime_error(path + ": " + message) {}

} // namespace oq
