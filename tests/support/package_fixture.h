// Valid packages built by test code, and mutations of them.
//
// instrument() and effect() are minimal packages that parse: each entry is
// kept either as a JSON document (until the package is built) or as raw
// bytes. Mutations address a value inside a document with a JSON pointer
// ("/parameters/0/slot"; "/-" appends to an array), so that every error case
// of a test table is one mutation of a valid package.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "package/package.h"

namespace oqtest {

using Json = nlohmann::ordered_json;

class PackageFixture {
  public:
    // An instrument: parameters "cutoff" (float, log 20..20000, slot 1) and
    // "wave" (enum saw/square, slot 2), preset "init", a voice section
    // osc -> filter -> amp with an envelope, a main section passing the voices
    // through, both parameters bound.
    static PackageFixture instrument();
    // An effect: parameter "mix" (float 0..1, slot 1), preset "init", a main
    // section input -> gain node "amp" (mix bound to its amp), no voice section.
    static PackageFixture effect();

    // The JSON document of `entry` (which must be held as JSON).
    Json& doc(const std::string& entry);
    const Json& doc(const std::string& entry) const;

    // Sets (creating or replacing) the value at `pointer` inside `entry`.
    PackageFixture& set(const std::string& entry, const std::string& pointer, Json value);
    // Removes the value at `pointer` (an object member or an array element).
    PackageFixture& remove(const std::string& entry, const std::string& pointer);
    // Replaces the whole entry with a JSON document / raw bytes.
    PackageFixture& setDocument(const std::string& entry, Json document);
    PackageFixture& setBytes(const std::string& entry, std::string bytes);
    PackageFixture& setBytes(const std::string& entry, std::vector<std::uint8_t> bytes);
    PackageFixture& removeEntry(const std::string& entry);

    oq::EntryMap entries() const;
    oq::Package package() const;
    // The package as a stored zip archive.
    std::vector<std::uint8_t> zip() const;

  private:
    std::map<std::string, std::variant<Json, std::vector<std::uint8_t>>> entries_;
};

// One mutation of a fixture, for tables of cases.
using Mutation = std::function<void(PackageFixture&)>;
Mutation setAt(std::string entry, std::string pointer, Json value);
Mutation removeAt(std::string entry, std::string pointer);
// Several mutations applied in order.
Mutation all(std::vector<Mutation> mutations);

// Parses the package and returns the LoadError text (or any other exception's
// text); "(parsed)" when the parse succeeds.
std::string parseError(const PackageFixture& fixture);
std::string parseError(oq::Package package);

// The package entries the parse tables mutate, by short names the tables
// read well with.
inline const std::string M = "manifest.json";
inline const std::string P = "presets/init.json";
inline const std::string G = "dsp/graph.json";

// One row of a table of parse faults: a mutation of a valid fixture and the
// exact error text the parse must give.
struct ParseCase {
    std::string label;
    Mutation mutate;
    std::string expected;
};

// Applies each case to its own copy of `base` and checks the error text.
void expectParseErrors(const PackageFixture& base, const std::vector<ParseCase>& cases);

} // namespace oqtest
