// The node catalogue: the compiled-in document must equal the file on disk,
// every node, port, source and parameter must read as the catalogue defines
// it (the tables below are written out by hand, independently of the
// document, to catch transcription slips), and the lookups must behave.
#include "package/node_catalogue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using oq::CvUnit;
using oq::ParamAccess;
using oq::ParamType;

// Parses the compiled-in bytes on the first call and hands the same tree to every test after that.
// It gives the tests a view of the document that does not pass through oq::parse(), so a parsed
// record and its source entry can be checked separately against the hand-written tables. The
// pointer pair bounds the text by its size, so the parse does not depend on the terminating zero.
const Json& rawDocument() {
    static const Json doc = Json::parse(oq::kNodesJson, oq::kNodesJson + oq::kNodesJsonSize);
    return doc;
}

// Returns member names in document order, which holds because Json is ordered_json; plain
// nlohmann::json would sort them. Comparing the result with a vector therefore fails on an absent,
// an extra or a moved member alike. An object without members gives an empty vector.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(NodeCatalogueDocument, CompiledInBytesEqualTheFile) {
    // Binary mode keeps line endings as they are on disk. In text mode on Windows each CR LF pair
    // would shrink to one character, and both the size and the bytes would differ from the
    // embedded copy.
    std::ifstream file(OQ_NODES_JSON_PATH, std::ios::binary);
    ASSERT_TRUE(file) << OQ_NODES_JSON_PATH;
    std::ostringstream contents;
    contents << file.rdbuf();
    const std::string onDisk = contents.str();
    // The sizes are asserted first, so a difference in length is reported as two numbers and the
    // test stops before it prints two whole documents.
    ASSERT_EQ(oq::kNodesJsonSize, onDisk.size());
    EXPECT_EQ(std::string(oq::kNodesJson, oq::kNodesJsonSize), onDisk);
    // The terminator lies one past the counted bytes and is not part of kNodesJsonSize: a document
    // of 10 bytes would have its zero at index 10.
    EXPECT_EQ(oq::kNodesJson[oq::kNodesJsonSize], '\0'); // usable as a C string too
}

TEST(NodeCatalogueDocument, TopLevelMembersInOrder) {
    const Json& doc = rawDocument();
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"$comment", "format", "profile", "sources", "nodes", "reserved"}));
    // The adjacent literals join into one string with nothing between them, so the space at the
    // end of each piece counts. The whole text is compared, and a change of wording in the
    // document has to be repeated here.
    EXPECT_EQ(doc.at("$comment"), "DSP Core v1 node reference (profile rt1). Frozen: a node type@N never changes "
                                  "behaviour; fixes ship as @N+1. The engine's compiled-in table must equal this file "
                                  "(tested). Field meanings are in docs/plugin-system/oq-format.md, section 'Node "
                                  "reference'.");
    EXPECT_EQ(doc.at("format"), "oq-nodes/1");
    EXPECT_EQ(doc.at("profile"), "rt1");
    // The two checks above read the raw tree; this one shows that the parser carried the profile
    // over into the record that the engine uses.
    EXPECT_EQ(oq::nodeReference().profile, "rt1");
}

TEST(NodeCatalogueDocument, ReservedNamesInOrder) {
    const oq::NodeReference& ref = oq::nodeReference();
    // Both lists are compared as vectors, so their order is part of the expectation, as is the
    // absence of further names.
    EXPECT_EQ(ref.reservedGraphKeys, (std::vector<std::string>{"matrix", "expr", "taps", "sidechain"}));
    EXPECT_EQ(ref.reservedNodeTypes,
              (std::vector<std::string>{"wavetable", "ladder", "comb", "formant", "peq", "compressor", "limiter",
                                        "gate", "transient", "waveshaper", "bitcrusher", "convolution", "flanger",
                                        "phaser", "math", "meter", "scope", "modmatrix"}));
    // Closes the check from the other side: a third list under "reserved" would leave the parsed
    // vectors above unchanged but fails here.
    EXPECT_EQ(keysOf(rawDocument().at("reserved")), (std::vector<std::string>{"graphKeys", "nodeTypes"}));
}

// ---- sources -----------------------------------------------------------------

struct SourceRow {
    // Names the group under "sources" that holds the entry, and is also the value expected in
    // SourceDef::section.
    const char* section;
    // Used as the literal lookup key. "cc.N" is stored with the letter N; no row exists for a
    // single controller number.
    const char* name;
    const char* kind;
    const char* unit;     // cv sources; "" for audio
    int channels;         // audio sources; 0 for cv
    const char* polarity; // "" when absent
    const char* desc;
};

// Rows of one section must stand in document order, because their names are collected per section
// and compared with the key order there. Unused text columns hold "" and not a null pointer, since
// the test reads their first character.
const SourceRow kSources[] = {
    {"voice", "note.pitch", "cv", "st", 0, "unipolar",
     "Note number with pitch bend and glide applied (60 = C4). Read by keytracking nodes "
     "automatically; connect it only for extra pitch routing."},
    {"voice", "note.vel", "cv", "linear", 0, "unipolar", "Note-on velocity, 0..1."},
    {"voice", "note.gate", "cv", "linear", 0, "unipolar", "1 while the key is held, else 0."},
    {"voice", "note.random", "cv", "linear", 0, "bipolar",
     "A per-note random value in -1..1, fixed for the note's life; seeded from the note's "
     "sequence number."},
    {"global", "bend", "cv", "linear", 0, "bipolar", "Pitch wheel, -1..1."},
    {"global", "modwheel", "cv", "linear", 0, "unipolar", "CC1, 0..1."},
    {"global", "pressure", "cv", "linear", 0, "unipolar", "Channel pressure, 0..1."},
    {"global", "cc.N", "cv", "linear", 0, "unipolar", "MIDI CC N (0..127), 0..1."},
    {"main", "input", "audio", "", 2, "", "The host's audio input (effects only)."},
    {"main", "voices", "audio", "", 2, "", "The sum of every voice's output (instruments only)."},
};

// Takes each row through two comparisons, first with the parsed SourceDef and then with the raw
// JSON entry, so a failure shows whether the parser or the document departs from the table. The
// checks after the loop cover what the rows alone cannot show: entries that no row mentions.
TEST(NodeCatalogueSources, EverySourceAsDefined) {
    const oq::NodeReference& ref = oq::nodeReference();
    const Json& raw = rawDocument().at("sources");
    EXPECT_EQ(keysOf(raw), (std::vector<std::string>{"voice", "global", "main"}));

    // Collects the row names under their section as the loop runs, for the key order check at the
    // end.
    std::map<std::string, std::vector<std::string>> namesBySection;
    for (const SourceRow& row : kSources) {
        SCOPED_TRACE(row.name);
        namesBySection[row.section].push_back(row.name);

        const auto it = ref.sources.find(row.name);
        // Must be an ASSERT, because the next line dereferences the iterator. It ends the whole
        // test, so the rows after an unknown name are not checked in that run.
        ASSERT_NE(it, ref.sources.end());
        const oq::SourceDef& s = it->second;
        EXPECT_EQ(s.name, row.name);
        EXPECT_EQ(s.section, row.section);
        EXPECT_EQ(s.isCv, std::string(row.kind) == "cv");
        EXPECT_EQ(s.bipolar, std::string(row.polarity) == "bipolar");

        // at() throws when a section or name is absent, which GoogleTest reports as a failure of
        // this test.
        const Json& entry = raw.at(row.section).at(row.name);
        // The expected member list grows in the order in which the document writes the members:
        // kind, unit, channels, polarity, desc. "bend" ends up with kind, unit, polarity, desc,
        // and "input" with kind, channels, desc. The blocks below therefore cannot be swapped
        // without failing the final comparison.
        std::vector<std::string> keys{"kind"};
        EXPECT_EQ(entry.at("kind"), row.kind);
        // Tests the first character, so "" skips the block. The member is then left out of the
        // expected keys, and its presence in the document makes the key comparison fail.
        if (*row.unit) {
            keys.push_back("unit");
            EXPECT_EQ(entry.at("unit"), row.unit);
        }
        if (row.channels) {
            keys.push_back("channels");
            EXPECT_EQ(entry.at("channels"), row.channels);
        }
        if (*row.polarity) {
            keys.push_back("polarity");
            EXPECT_EQ(entry.at("polarity"), row.polarity);
        }
        keys.push_back("desc");
        EXPECT_EQ(entry.at("desc"), row.desc);
        EXPECT_EQ(keysOf(entry), keys);
    }
    // The lookups above prove that each listed source exists; the equal count proves that the
    // parser holds no others. The table has 4 voice, 4 global and 2 main rows, so 10 are expected,
    // and a row entered twice would raise that to 11.
    EXPECT_EQ(ref.sources.size(), std::size(kSources));
    for (const auto& [section, names] : namesBySection) EXPECT_EQ(keysOf(raw.at(section)), names);
}

// ---- node types and ports ----------------------------------------------------

struct PortRow {
    // Serves both as the expected PortDef name and as the key of the port's entry in the raw
    // document.
    const char* name;
    const char* kind;
    int channels;         // 0 when absent
    const char* polarity; // "" when absent
};

struct NodeRow {
    const char* type;
    // Compared with the parsed list element by element, so the order counts: for lfo@1 "mod" has
    // to come before "voice".
    std::vector<std::string> sections;
    // The order is the port index order: expectPorts() matches row i with parsed port i. An empty
    // list means that the node must have no inputs.
    std::vector<PortRow> inputs;
    std::vector<PortRow> outputs;
    const char* desc;
};

// Builds the row for a stereo audio port, with 2 channels and no polarity. The row keeps the
// pointer and does not copy the text, so the name has to outlive the table, as the string literals
// passed below do.
const PortRow kAudio(const char* name) {
    return {name, "audio", 2, ""};
}

// The expected node types in document order, built on the first call and shared afterwards. The
// parameter test walks the same list to find the nodes whose parameters it must account for, so a
// new node type needs a row here as well as rows in kParams.
const std::vector<NodeRow>& nodeRows() {
    static const std::vector<NodeRow> rows = {
        {"osc@1",
         {"voice"},
         {},
         {kAudio("out")},
         "Band-limited oscillator (PolyBLEP) with unison. Tracks the note pitch."},
        {"noise@1",
         {"voice", "main"},
         {},
         {kAudio("out")},
         "White, pink or dust (random clicks and crackle) noise from a seeded generator."},
        {"sampler@1",
         {"voice"},
         {},
         {kAudio("out")},
         "Plays a sample slot pitched from its root note (cubic Hermite interpolation). One-shot "
         "or looped."},
        {"adsr@1",
         {"voice"},
         {},
         {{"out", "cv", 0, "unipolar"}},
         "Envelope. Linear attack, exponential decay and release. Output 0..1, scaled by velocity "
         "sensitivity."},
        {"lfo@1",
         {"mod", "voice"},
         {},
         {{"out", "cv", 0, "param:polarity"}},
         "Low-frequency oscillator. Free-running in Hz, or locked to the host's beat position when "
         "synced. In 'mod' it is global; in 'voice' each note has its own."},
        {"svf@1",
         {"voice", "main"},
         {kAudio("in")},
         {kAudio("out")},
         "State-variable filter (topology-preserving, trapezoidal). Cutoff clamped to 0.45 x "
         "sample rate."},
        {"eq@1",
         {"voice", "main"},
         {kAudio("in")},
         {kAudio("out")},
         "One biquad band: peak, low shelf or high shelf (RBJ cookbook)."},
        {"saturate@1",
         {"voice", "main"},
         {kAudio("in")},
         {kAudio("out")},
         "Saturation: soft (tanh) or tape (asymmetric, with a gentle high-cut), optionally "
         "oversampled. Oversampling adds latency."},
        {"chorus@1",
         {"voice", "main"},
         {kAudio("in")},
         {kAudio("out")},
         "Two-tap stereo chorus: modulated delays in quadrature, left and right."},
        {"delay@1",
         {"voice", "main"},
         {kAudio("in")},
         {kAudio("out")},
         "Stereo or ping-pong delay with feedback tone. Time changes glide (tape-style pitch "
         "bend). The only node a graph cycle may pass through."},
        {"reverb@1",
         {"main"},
         {kAudio("in")},
         {kAudio("out")},
         "Eight-line feedback delay network reverb with predelay and damping. Delay lengths are "
         "fixed primes scaled by sample rate and size, rounded to whole samples."},
        {"gain@1",
         {"voice", "main"},
         {kAudio("in")},
         {kAudio("out")},
         "Gain stage and VCA. Output = input x amp x dBtoGain(gain). Set amp to 0 and connect an "
         "envelope to it to make a VCA."},
        {"mix@1",
         {"voice", "main"},
         {kAudio("dry"), kAudio("wet")},
         {kAudio("out")},
         "Dry/wet crossfade, linear: out = dry x (1 - mix) + wet x mix."},
        {"width@1",
         {"voice", "main"},
         {kAudio("in")},
         {kAudio("out")},
         "Stereo width (mid/side) and constant-power pan, 0 dB at centre (+3 dB on the "
         "hard-panned side)."},
    };
    return rows;
}

// Checks one side of a node, inputs or outputs, against its rows, in the parsed form by position
// and in the raw form by name. With no rows the loop is skipped, and the final check then requires
// that the raw object has no members.
void expectPorts(const std::vector<oq::PortDef>& parsed, const Json& raw, const std::vector<PortRow>& rows) {
    // Keeps parsed[i] in range in the loop. A failing ASSERT returns from this helper only, so the
    // caller still goes on to its next check.
    ASSERT_EQ(parsed.size(), rows.size());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PortRow& row = rows[i];
        SCOPED_TRACE(row.name);
        names.push_back(row.name);
        const std::string polarity = row.polarity;
        EXPECT_EQ(parsed[i].name, row.name);
        EXPECT_EQ(parsed[i].isCv, std::string(row.kind) == "cv");
        EXPECT_EQ(parsed[i].bipolar, polarity == "bipolar");
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test. "param:polarity" gives 0 and so true; "unipolar" gives npos and so false.
        EXPECT_EQ(parsed[i].polarityFromParam, polarity.rfind("param:", 0) == 0);

        const Json& entry = raw.at(row.name);
        // Built in document order as for the sources: an audio port has kind and channels, and a
        // cv port here has kind and polarity.
        std::vector<std::string> keys{"kind"};
        EXPECT_EQ(entry.at("kind"), row.kind);
        if (row.channels) {
            keys.push_back("channels");
            EXPECT_EQ(entry.at("channels"), row.channels);
        }
        if (!polarity.empty()) {
            keys.push_back("polarity");
            EXPECT_EQ(entry.at("polarity"), polarity);
        }
        EXPECT_EQ(keysOf(entry), keys);
    }
    // Finds ports that are in the raw object but in no row, and ports written in another order
    // than the rows.
    EXPECT_EQ(keysOf(raw), names);
}

// Looks up each row's node in both the parsed catalogue and the raw document and leaves the ports
// to expectPorts(). Parameters are only required to exist as a member here; their content is
// checked row by row from kParams in a later test.
TEST(NodeCatalogueNodes, EveryNodeTypeAsDefined) {
    const oq::NodeReference& ref = oq::nodeReference();
    const Json& rawNodes = rawDocument().at("nodes");
    std::vector<std::string> documentOrder;
    for (const NodeRow& row : nodeRows()) {
        SCOPED_TRACE(row.type);
        documentOrder.push_back(row.type);
        const oq::NodeDef* node = ref.find(row.type);
        // find() returns a null pointer for an unknown type, and the lines below dereference the
        // result.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->type, row.type);
        EXPECT_EQ(node->sections, row.sections);

        const Json& raw = rawNodes.at(row.type);
        // All five members are required even when they hold nothing: osc@1 has no inputs and still
        // needs its "inputs" object.
        EXPECT_EQ(keysOf(raw), (std::vector<std::string>{"sections", "desc", "inputs", "outputs", "params"}));
        EXPECT_EQ(raw.at("desc"), row.desc);
        {
            // The same helper runs twice for each node, so this label tells which of the two port
            // lists a reported failure belongs to.
            SCOPED_TRACE("inputs");
            expectPorts(node->inputs, raw.at("inputs"), row.inputs);
        }
        {
            SCOPED_TRACE("outputs");
            expectPorts(node->outputs, raw.at("outputs"), row.outputs);
        }
    }
    // Compares the whole key list with the row order, so a node that has no row, or one that has
    // moved, is reported by name.
    EXPECT_EQ(keysOf(rawNodes), documentOrder);
    // The same completeness check for the parsed catalogue, by count.
    EXPECT_EQ(ref.nodes.size(), documentOrder.size());
}

// ---- parameters ----------------------------------------------------------------

// One row per parameter, in document order. Numbers are what the parsed
// record holds: enums 0..options-1 with the default's position, bools 0..1,
// samples 0..1 with 0. Texts are the document's; "" means the member is
// absent.
struct ParamRow {
    const char* node;
    const char* name;
    // The position in NodeDef::params, starting again at 0 for each node. paramIndex() must return
    // the same number for the name.
    int index;
    const char* type;
    const char* access;
    const char* unit;
    // Compared with the raw document entry only, as "rate" and "note" are in their literal form.
    const char* scale;
    // Filled in exactly for the rows whose access is "cv". It may differ from the unit: the Hz
    // parameters here are modulated in "oct", and the decay of reverb@1 is in seconds but
    // modulated in "%".
    const char* cvUnit;
    // "a", "k" or absent. The parsed record reduces this to a flag that is true for "a", so "k"
    // and an absent rate look the same there.
    const char* rate;
    // Compared exactly, without a tolerance. That works for a value such as 0.707 because the
    // literal here and the decimal text in the document round to the same double.
    double min, max, def;
    // Names the option at position def in kOptions: wave of osc@1 has def 1 and "saw", which is
    // entry 1 of its list, counted from 0.
    const char* defText; // enum default text
    const char* note;
};

// clang-format off
const ParamRow kParams[] = {
    // node          name          #  type      access    unit      scale  cvUnit    rate  min    max    default
    {"osc@1",      "wave",       0, "enum",   "bind",   "",       "",    "",       "",   0,     3,     1,     "saw", ""},
    {"osc@1",      "octave",     1, "int",    "bind",   "oct",    "",    "",       "",   -3,    3,     0,     "", ""},
    {"osc@1",      "semi",       2, "int",    "bind",   "st",     "",    "",       "",   -12,   12,    0,     "", ""},
    {"osc@1",      "fine",       3, "float",  "cv",     "ct",     "",    "ct",     "k",  -100,  100,   0,     "", ""},
    {"osc@1",      "pitch",      4, "float",  "cv",     "st",     "",    "st",     "k",  -48,   48,    0,     "", ""},
    {"osc@1",      "keytrack",   5, "float",  "bind",   "%",      "",    "",       "",   0,     100,   100,   "", ""},
    {"osc@1",      "unison",     6, "int",    "bind",   "none",   "",    "",       "",   1,     7,     1,     "", ""},
    {"osc@1",      "detune",     7, "float",  "cv",     "ct",     "",    "ct",     "k",  0,     100,   0,     "", ""},
    {"osc@1",      "spread",     8, "float",  "cv",     "%",      "",    "%",      "k",  0,     100,   50,    "", ""},
    {"osc@1",      "pw",         9, "float",  "cv",     "%",      "",    "%",      "k",  5,     95,    50,    "", ""},
    {"osc@1",      "level",     10, "float",  "cv",     "dB",     "",    "dB",     "a",  -60,   6,     0,     "", ""},

    {"noise@1",    "type",       0, "enum",   "bind",   "",       "",    "",       "",   0,     2,     0,     "white", ""},
    {"noise@1",    "density",    1, "float",  "cv",     "Hz",     "log", "oct",    "k",  0.1,   2000,  20,    "", ""},
    {"noise@1",    "level",      2, "float",  "cv",     "dB",     "",    "dB",     "a",  -60,   6,     -12,   "", ""},
    {"noise@1",    "seed",       3, "int",    "static", "none",   "",    "",       "",   0,     65535, 1,     "", ""},

    {"sampler@1",  "slot",       0, "sample", "static", "",       "",    "",       "",   0,     1,     0,     "", ""},
    {"sampler@1",  "root",       1, "float",  "bind",   "st",     "",    "",       "",   0,     127,   60,    "", ""},
    {"sampler@1",  "fine",       2, "float",  "cv",     "ct",     "",    "ct",     "k",  -100,  100,   0,     "", ""},
    {"sampler@1",  "pitch",      3, "float",  "cv",     "st",     "",    "st",     "k",  -48,   48,    0,     "", ""},
    {"sampler@1",  "keytrack",   4, "float",  "bind",   "%",      "",    "",       "",   0,     100,   100,   "", ""},
    {"sampler@1",  "start",      5, "float",  "bind",   "%",      "",    "",       "",   0,     100,   0,     "", "read at note-on"},
    {"sampler@1",  "loop",       6, "enum",   "bind",   "",       "",    "",       "",   0,     1,     0,     "off", ""},
    {"sampler@1",  "loopStart",  7, "float",  "bind",   "%",      "",    "",       "",   0,     100,   0,     "", ""},
    {"sampler@1",  "loopEnd",    8, "float",  "bind",   "%",      "",    "",       "",   0,     100,   100,   "", ""},
    {"sampler@1",  "level",      9, "float",  "cv",     "dB",     "",    "dB",     "a",  -60,   6,     0,     "", ""},

    {"adsr@1",     "attack",     0, "float",  "bind",   "ms",     "exp", "",       "",   0,     20000, 5,     "", ""},
    {"adsr@1",     "decay",      1, "float",  "bind",   "ms",     "exp", "",       "",   1,     20000, 200,   "", ""},
    {"adsr@1",     "sustain",    2, "float",  "bind",   "%",      "",    "",       "",   0,     100,   70,    "", ""},
    {"adsr@1",     "release",    3, "float",  "bind",   "ms",     "exp", "",       "",   1,     30000, 300,   "", ""},
    {"adsr@1",     "velSens",    4, "float",  "bind",   "%",      "",    "",       "",   0,     100,   0,     "", ""},

    {"lfo@1",      "wave",       0, "enum",   "bind",   "",       "",    "",       "",   0,     4,     0,     "sine", ""},
    {"lfo@1",      "rate",       1, "float",  "cv",     "Hz",     "log", "oct",    "k",  0.01,  50,    1,     "", ""},
    {"lfo@1",      "sync",       2, "enum",   "bind",   "",       "",    "",       "",   0,     16,    0,     "off", ""},
    {"lfo@1",      "depth",      3, "float",  "cv",     "%",      "",    "%",      "k",  0,     100,   100,   "", ""},
    {"lfo@1",      "phase",      4, "float",  "bind",   "deg",    "",    "",       "",   0,     360,   0,     "", ""},
    {"lfo@1",      "polarity",   5, "enum",   "bind",   "",       "",    "",       "",   0,     1,     0,     "bipolar", ""},
    {"lfo@1",      "retrigger",  6, "bool",   "bind",   "",       "",    "",       "",   0,     1,     1,     "", "voice section: phase resets at note-on"},
    {"lfo@1",      "seed",       7, "int",    "static", "none",   "",    "",       "",   0,     65535, 1,     "", ""},

    {"svf@1",      "mode",       0, "enum",   "bind",   "",       "",    "",       "",   0,     3,     0,     "lp", ""},
    {"svf@1",      "cutoff",     1, "float",  "cv",     "Hz",     "log", "oct",    "k",  20,    20000, 8000,  "", ""},
    {"svf@1",      "res",        2, "float",  "cv",     "%",      "",    "%",      "k",  0,     100,   10,    "", ""},
    {"svf@1",      "keytrack",   3, "float",  "bind",   "%",      "",    "",       "",   0,     100,   0,     "", "voice section only; 100% moves cutoff one octave per octave above or below C4"},

    {"eq@1",       "type",       0, "enum",   "bind",   "",       "",    "",       "",   0,     2,     0,     "peak", ""},
    {"eq@1",       "freq",       1, "float",  "cv",     "Hz",     "log", "oct",    "k",  20,    20000, 1000,  "", ""},
    {"eq@1",       "gain",       2, "float",  "cv",     "dB",     "",    "dB",     "k",  -24,   24,    0,     "", ""},
    {"eq@1",       "q",          3, "float",  "bind",   "x",      "log", "",       "",   0.1,   10,    0.707, "", ""},

    {"saturate@1", "mode",       0, "enum",   "bind",   "",       "",    "",       "",   0,     1,     0,     "soft", ""},
    {"saturate@1", "drive",      1, "float",  "cv",     "dB",     "",    "dB",     "a",  0,     36,    6,     "", ""},
    {"saturate@1", "tone",       2, "float",  "cv",     "%",      "",    "%",      "k",  -100,  100,   0,     "", ""},
    {"saturate@1", "output",     3, "float",  "cv",     "dB",     "",    "dB",     "a",  -24,   12,    0,     "", ""},
    {"saturate@1", "mix",        4, "float",  "cv",     "%",      "",    "%",      "a",  0,     100,   100,   "", ""},
    {"saturate@1", "oversample", 5, "enum",   "static", "",       "",    "",       "",   0,     2,     0,     "1", ""},

    {"chorus@1",   "rate",       0, "float",  "cv",     "Hz",     "log", "oct",    "k",  0.05,  10,    0.8,   "", ""},
    {"chorus@1",   "depth",      1, "float",  "cv",     "%",      "",    "%",      "k",  0,     100,   40,    "", ""},
    {"chorus@1",   "delay",      2, "float",  "bind",   "ms",     "",    "",       "",   2,     30,    12,    "", ""},
    {"chorus@1",   "feedback",   3, "float",  "cv",     "%",      "",    "%",      "k",  0,     90,    0,     "", ""},
    {"chorus@1",   "mix",        4, "float",  "cv",     "%",      "",    "%",      "a",  0,     100,   50,    "", ""},

    {"delay@1",    "time",       0, "float",  "cv",     "ms",     "exp", "ms",     "a",  1,     2000,  375,   "", ""},
    {"delay@1",    "sync",       1, "enum",   "bind",   "",       "",    "",       "",   0,     14,    0,     "off", "when not off, the time follows the tempo and cv on time is ignored"},
    {"delay@1",    "feedback",   2, "float",  "cv",     "%",      "",    "%",      "k",  0,     95,    35,    "", ""},
    {"delay@1",    "mode",       3, "enum",   "bind",   "",       "",    "",       "",   0,     1,     0,     "stereo", ""},
    {"delay@1",    "tone",       4, "float",  "cv",     "Hz",     "log", "oct",    "k",  500,   20000, 8000,  "", ""},
    {"delay@1",    "mix",        5, "float",  "cv",     "%",      "",    "%",      "a",  0,     100,   30,    "", ""},
    {"delay@1",    "maxTime",    6, "float",  "static", "ms",     "",    "",       "",   10,    4000,  2000,  "", ""},

    {"reverb@1",   "size",       0, "float",  "bind",   "%",      "",    "",       "",   0,     100,   50,    "", ""},
    {"reverb@1",   "decay",      1, "float",  "cv",     "s",      "log", "%",      "k",  0.1,   20,    2,     "", ""},
    {"reverb@1",   "damp",       2, "float",  "cv",     "Hz",     "log", "oct",    "k",  500,   20000, 6000,  "", ""},
    {"reverb@1",   "predelay",   3, "float",  "bind",   "ms",     "",    "",       "",   0,     200,   10,    "", ""},
    {"reverb@1",   "width",      4, "float",  "cv",     "%",      "",    "%",      "k",  0,     100,   100,   "", ""},
    {"reverb@1",   "mix",        5, "float",  "cv",     "%",      "",    "%",      "a",  0,     100,   25,    "", ""},

    {"gain@1",     "gain",       0, "float",  "cv",     "dB",     "",    "dB",     "a",  -60,   24,    0,     "", ""},
    {"gain@1",     "amp",        1, "float",  "cv",     "linear", "",    "linear", "a",  0,     1,     1,     "", ""},

    {"mix@1",      "mix",        0, "float",  "cv",     "%",      "",    "%",      "a",  0,     100,   50,    "", ""},

    {"width@1",    "width",      0, "float",  "cv",     "%",      "",    "%",      "k",  0,     200,   100,   "", ""},
    {"width@1",    "pan",        1, "float",  "cv",     "%",      "",    "%",      "a",  -100,  100,   0,     "", ""},
};
// clang-format on

const std::map<std::string, std::vector<std::string>> kOptions = {
    {"osc@1.wave", {"sine", "saw", "square", "triangle"}},
    {"noise@1.type", {"white", "pink", "dust"}},
    {"sampler@1.loop", {"off", "forward"}},
    {"lfo@1.wave", {"sine", "triangle", "saw", "square", "sh"}},
    {"lfo@1.sync",
     {"off", "4/1", "2/1", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/2d", "1/4d", "1/8d", "1/16d", "1/2t", "1/4t",
      "1/8t", "1/16t"}},
    {"lfo@1.polarity", {"bipolar", "unipolar"}},
    {"svf@1.mode", {"lp", "hp", "bp", "notch"}},
    {"eq@1.type", {"peak", "lowshelf", "highshelf"}},
    {"saturate@1.mode", {"soft", "tape"}},
    {"saturate@1.oversample", {"1", "2", "4"}},
    {"delay@1.sync",
     {"off", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/2d", "1/4d", "1/8d", "1/16d", "1/2t", "1/4t", "1/8t",
      "1/16t"}},
    {"delay@1.mode", {"stereo", "pingpong"}},
};

// at() throws on a text that is not in the map, so a misspelt type in kParams fails the test and
// does not turn into some default type.
ParamType expectedType(const std::string& text) {
    static const std::map<std::string, ParamType> m = {{"float", ParamType::Float},
                                                       {"int", ParamType::Int},
                                                       {"bool", ParamType::Bool},
                                                       {"enum", ParamType::Enum},
                                                       {"sample", ParamType::Sample}};
    return m.at(text);
}

// Throws on an unknown text in the same way as expectedType().
ParamAccess expectedAccess(const std::string& text) {
    static const std::map<std::string, ParamAccess> m = {
        {"static", ParamAccess::Static}, {"bind", ParamAccess::Bind}, {"cv", ParamAccess::Cv}};
    return m.at(text);
}

// Accepts "" because rows with "bind" or "static" access have no cv unit. It is stricter than
// oq::cvUnitFromString(), which gives None for a text such as "Hz": here that would throw and
// expose the mistake in the table.
CvUnit expectedCvUnit(const std::string& text) {
    static const std::map<std::string, CvUnit> m = {
        {"", CvUnit::None}, {"oct", CvUnit::Oct}, {"st", CvUnit::St},     {"ct", CvUnit::Ct},
        {"dB", CvUnit::Db}, {"ms", CvUnit::Ms},   {"%", CvUnit::Percent}, {"linear", CvUnit::Linear}};
    return m.at(text);
}

// Checks each parameter three ways: the parsed record against its row, the raw entry against its
// row, and the record against rules that hold across the catalogue. The names gathered on the way
// are used after the loop to show that no parameter was left out of the table.
TEST(NodeCatalogueParams, EveryParameterAsDefined) {
    const oq::NodeReference& ref = oq::nodeReference();
    const Json& rawNodes = rawDocument().at("nodes");

    std::map<std::string, std::vector<std::string>> namesByNode;
    for (const ParamRow& row : kParams) {
        const std::string key = std::string(row.node) + "." + row.name;
        SCOPED_TRACE(key);
        namesByNode[row.node].push_back(row.name);

        const oq::NodeDef* node = ref.find(row.node);
        ASSERT_NE(node, nullptr);
        // Protects the indexing two lines below. The cast avoids comparing a signed with an
        // unsigned number.
        ASSERT_LT(row.index, static_cast<int>(node->params.size()));
        EXPECT_EQ(node->paramIndex(row.name), row.index);
        const oq::ParamDef& p = node->params[static_cast<std::size_t>(row.index)];
        const std::string type = row.type;

        // The parsed record.
        EXPECT_EQ(p.name, row.name);
        EXPECT_EQ(p.type, expectedType(type));
        EXPECT_EQ(p.access, expectedAccess(row.access));
        EXPECT_EQ(p.unit, row.unit);
        EXPECT_EQ(p.cvUnit, expectedCvUnit(row.cvUnit));
        EXPECT_EQ(p.audioRate, std::string(row.rate) == "a");
        EXPECT_EQ(p.min, row.min);
        // For an enum this is the last option's position, so it has to move with the list: sync
        // has 17 options and max 16 in lfo@1, but 15 options and max 14 in delay@1.
        EXPECT_EQ(p.max, row.max);
        EXPECT_EQ(p.defaultValue, row.def);
        EXPECT_EQ(p.defaultText, row.defText);
        const auto options = kOptions.find(key);
        if (type == "enum") {
            // Stops before options->second is read when an enum row has no list in kOptions.
            ASSERT_NE(options, kOptions.end());
            EXPECT_EQ(p.options, options->second);
        } else {
            // Works in the other direction: a list filed under the name of a parameter that is not
            // an enum is reported as well.
            EXPECT_EQ(options, kOptions.end());
            EXPECT_TRUE(p.options.empty());
        }

        // The document entry: exactly the members listed, with these values.
        const Json& raw = rawNodes.at(row.node).at("params").at(row.name);
        // A set, unlike the vectors used for sources and ports, so the order of members inside a
        // parameter entry is free while their presence is still checked exactly.
        std::set<std::string> expectedKeys{"type", "access"};
        EXPECT_EQ(raw.at("type"), type);
        EXPECT_EQ(raw.at("access"), row.access);
        // A "sample" parameter matches none of these branches, so slot of sampler@1 is expected to
        // have only "type" and "access". The 0..1 range in its row describes the parsed record and
        // not the document.
        if (type == "float" || type == "int") {
            expectedKeys.insert({"min", "max", "default"});
            // Reading as double accepts integers and fractions alike, so 20 and 20.0 compare equal
            // at this point.
            EXPECT_EQ(raw.at("min").get<double>(), row.min);
            EXPECT_EQ(raw.at("max").get<double>(), row.max);
            EXPECT_EQ(raw.at("default").get<double>(), row.def);
            if (type == "int") {
                // Since the comparisons above do not tell 3 from 3.0, this requires an "int"
                // parameter to be written without a fraction.
                EXPECT_TRUE(raw.at("min").is_number_integer());
                EXPECT_TRUE(raw.at("max").is_number_integer());
                EXPECT_TRUE(raw.at("default").is_number_integer());
            }
        } else if (type == "bool") {
            expectedKeys.insert("default");
            // The table holds bools as 0 or 1, and the document holds true or false. The
            // comparison converts the table value first, because a JSON boolean does not compare
            // equal to a number.
            EXPECT_EQ(raw.at("default"), row.def != 0.0);
        } else if (type == "enum") {
            expectedKeys.insert({"options", "default"});
            // The document names the default option by its text, while the parsed record above
            // holds both its position and its text.
            EXPECT_EQ(raw.at("default"), row.defText);
        }
        const std::pair<const char*, const char*> optional[] = {
            {"unit", row.unit}, {"scale", row.scale}, {"cvUnit", row.cvUnit}, {"rate", row.rate}, {"note", row.note}};
        for (const auto& [member, value] : optional) {
            // An empty cell means that the member should be absent. Nothing is compared here; if
            // the document has it after all, the key sets below differ.
            if (!*value) continue;
            expectedKeys.insert(member);
            EXPECT_EQ(raw.at(member), std::string(value)) << member;
        }
        std::set<std::string> actualKeys;
        for (const auto& [k, v] : raw.items()) actualKeys.insert(k);
        // For level of osc@1 the set is type, access, min, max, default, unit, cvUnit and rate. A
        // scale or note in that entry would make the sets unequal.
        EXPECT_EQ(actualKeys, expectedKeys);

        // Catalogue rules that the table itself must obey.
        EXPECT_EQ(p.access == ParamAccess::Cv, p.cvUnit != CvUnit::None);
        // Holds for every type, because enums, bools and samples also carry a numeric range in the
        // parsed record: mode of svf@1 has 0 <= 0 <= 3.
        EXPECT_LE(p.min, p.defaultValue);
        EXPECT_LE(p.defaultValue, p.max);
    }

    // No parameter outside the table, and the document order is the table's.
    for (const NodeRow& node : nodeRows()) {
        SCOPED_TRACE(node.type);
        // operator[] adds an empty list for a node type without rows in kParams, which then
        // requires that node's "params" to have no members.
        EXPECT_EQ(keysOf(rawNodes.at(node.type).at("params")), namesByNode[node.type]);
        EXPECT_EQ(ref.find(node.type)->params.size(), namesByNode[node.type].size());
    }
    // After the loop above the map has an entry for each node row, if only an empty one, so a
    // larger count means that kParams names a node type that nodeRows() does not list.
    EXPECT_EQ(namesByNode.size(), nodeRows().size());
}

// ---- lookups and edge cases ------------------------------------------------------

TEST(NodeCatalogueLookups, FindTakesOnlyExactTypeKeys) {
    const oq::NodeReference& ref = oq::nodeReference();
    const oq::NodeDef* osc = ref.find("osc@1");
    ASSERT_NE(osc, nullptr);
    EXPECT_EQ(osc->type, "osc@1");
    // Each text departs from a valid key in its own way: another version, no version, a reserved
    // name, other letter case, a trailing space, and nothing at all. find() must not trim, fold
    // case or fall back to some version.
    for (const char* missing : {"osc@2", "osc", "wavetable", "OSC@1", "osc@1 ", ""})
        EXPECT_EQ(ref.find(missing), nullptr) << missing;
    // Reserved names are only set aside in the catalogue; looking one up must behave like looking
    // up an unknown type.
    for (const std::string& reserved : ref.reservedNodeTypes) EXPECT_EQ(ref.find(reserved), nullptr) << reserved;
}

TEST(NodeCatalogueLookups, IndexLookupsAreExactAndCaseSensitive) {
    const oq::NodeReference& ref = oq::nodeReference();
    EXPECT_EQ(ref.find("osc@1")->paramIndex("level"), 10);
    // The same name has index 10 in osc@1 and 2 in noise@1, so an index is meaningful only
    // together with the node it was looked up in.
    EXPECT_EQ(ref.find("noise@1")->paramIndex("level"), 2);
    // -1 is the answer for an unknown name, so callers have to test for it before they use the
    // result as an index.
    EXPECT_EQ(ref.find("osc@1")->paramIndex("Level"), -1);
    EXPECT_EQ(ref.find("osc@1")->paramIndex(""), -1);

    const oq::NodeDef* mix = ref.find("mix@1");
    EXPECT_EQ(mix->inputIndex("dry"), 0);
    EXPECT_EQ(mix->inputIndex("wet"), 1);
    EXPECT_EQ(mix->inputIndex("in"), -1);
    EXPECT_EQ(mix->outputIndex("out"), 0);
    // Input and output names are looked up separately: "dry" is a port of this node but not one of
    // its outputs.
    EXPECT_EQ(mix->outputIndex("dry"), -1);
    // osc@1 has no inputs, so this covers the search through an empty list.
    EXPECT_EQ(ref.find("osc@1")->inputIndex("in"), -1);
    EXPECT_EQ(ref.find("svf@1")->inputIndex("in"), 0);
}

// Uses a node built by hand, because duplicate names cannot occur in the catalogue's JSON objects
// as parsed. The lookups must settle on the lowest index, here 1 for "b" although index 2 has the
// same name.
TEST(NodeCatalogueLookups, IndexLookupReturnsFirstMatch) {
    oq::NodeDef node;
    node.params.resize(3);
    node.params[0].name = "a";
    node.params[1].name = "b";
    node.params[2].name = "b";
    // The two ports share a name but differ in one flag, so they are distinct entries, and the
    // first must win.
    node.inputs = {{"x", false, false, false}, {"x", true, false, false}};
    node.outputs = {{"o", false, false, false}, {"o", false, false, false}};
    node.sections = {"voice"};
    EXPECT_EQ(node.paramIndex("b"), 1);
    EXPECT_EQ(node.inputIndex("x"), 0);
    EXPECT_EQ(node.outputIndex("o"), 0);
    EXPECT_TRUE(node.allowedIn("voice"));
    EXPECT_FALSE(node.allowedIn("Voice"));
}

TEST(NodeCatalogueLookups, SectionsAllowed) {
    const oq::NodeReference& ref = oq::nodeReference();
    for (const char* type : {"osc@1", "sampler@1", "adsr@1", "lfo@1"})
        EXPECT_FALSE(ref.find(type)->allowedIn("main")) << type;
    EXPECT_TRUE(ref.find("noise@1")->allowedIn("main"));
    EXPECT_FALSE(ref.find("reverb@1")->allowedIn("voice"));
    // Covers every catalogued node, not just a sample: "mod" admits lfo@1 alone.
    for (const auto& [type, node] : ref.nodes) {
        EXPECT_EQ(node.allowedIn("mod"), type == "lfo@1") << type;
        // "global" is a section for sources and not for nodes, so no node may claim it; the empty
        // name must not act as a wildcard either.
        EXPECT_FALSE(node.allowedIn("global")) << type;
        EXPECT_FALSE(node.allowedIn("")) << type;
    }
}

TEST(NodeCatalogueLookups, TypeKeysAreNameAtVersion) {
    for (const auto& [type, node] : oq::nodeReference().nodes) {
        const auto at = type.find('@');
        // Has to stop the test, because npos + 1 wraps round to 0 and the substr below would then
        // return the whole key as the version.
        ASSERT_NE(at, std::string::npos) << type;
        EXPECT_GT(at, 0u) << type;
        // For "osc@1" the sign is at 3 and the text from 4 on is "1". A catalogue entry with
        // another version would need this expectation changed.
        EXPECT_EQ(type.substr(at + 1), "1") << type;
        // The map key and the type stored in the node are two copies of the same text and must
        // agree.
        EXPECT_EQ(type, node.type);
    }
}

TEST(NodeCatalogueLookups, SourceKindsAndPolarities) {
    const auto& sources = oq::nodeReference().sources;
    EXPECT_TRUE(sources.at("note.random").bipolar);
    EXPECT_TRUE(sources.at("bend").bipolar);
    // The unipolar cv sources. Together with the two bipolar names above they are all the cv
    // sources in kSources.
    for (const char* name : {"note.pitch", "note.vel", "note.gate", "modwheel", "pressure", "cc.N"}) {
        EXPECT_TRUE(sources.at(name).isCv) << name;
        EXPECT_FALSE(sources.at(name).bipolar) << name;
    }
    for (const char* name : {"input", "voices"}) {
        EXPECT_FALSE(sources.at(name).isCv) << name;
        EXPECT_EQ(sources.at(name).section, "main") << name;
    }
}

TEST(NodeCatalogueLookups, CvOutputPolarities) {
    const oq::NodeReference& ref = oq::nodeReference();
    const oq::PortDef& lfo = ref.find("lfo@1")->outputs.at(0);
    EXPECT_TRUE(lfo.isCv);
    // The flag stays false although the default of the polarity parameter is "bipolar". For such a
    // port the polarity has to be taken from the parameter, and the bipolar flag alone does not
    // give it.
    EXPECT_FALSE(lfo.bipolar);
    EXPECT_TRUE(lfo.polarityFromParam);
    const oq::PortDef& adsr = ref.find("adsr@1")->outputs.at(0);
    EXPECT_TRUE(adsr.isCv);
    EXPECT_FALSE(adsr.bipolar);
    EXPECT_FALSE(adsr.polarityFromParam);
    // The parameter an lfo's output polarity follows exists and is an enum.
    const oq::NodeDef* lfoNode = ref.find("lfo@1");
    const int polarity = lfoNode->paramIndex("polarity");
    // A result of -1 would turn into a huge index in the cast below, so the test stops here in
    // that case.
    ASSERT_GE(polarity, 0);
    EXPECT_EQ(lfoNode->params[static_cast<std::size_t>(polarity)].type, ParamType::Enum);
}

// Code may keep pointers into the shared catalogue, which works only if each call returns the same
// object, from whichever thread it is made.
TEST(NodeCatalogueLookups, SameObjectOnEveryCallAndThread) {
    const oq::NodeReference* first = &oq::nodeReference();
    EXPECT_EQ(first, &oq::nodeReference());
    // Sized before the threads start, so the vector does not reallocate while they write. Each
    // thread has its own element, and no lock is needed.
    std::vector<const oq::NodeReference*> seen(4, nullptr);
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it while the thread may still be
    // about to run.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &oq::nodeReference(); });
    // Joining comes before reading: it makes the threads' writes visible here, and a std::thread
    // destroyed while still joinable would end the program.
    for (std::thread& t : threads) t.join();
    for (const oq::NodeReference* p : seen) EXPECT_EQ(p, first);
}

TEST(NodeCatalogueParse, FreshParseEqualsTheSharedCatalogue) {
    const oq::NodeReference fresh = oq::parse();
    const oq::NodeReference& shared = oq::nodeReference();
    // parse() returns a catalogue of its own and not the shared one, so the equalities below
    // compare two separately built objects.
    EXPECT_NE(&fresh, &shared);
    EXPECT_EQ(fresh.profile, shared.profile);
    EXPECT_EQ(fresh.nodes.size(), shared.nodes.size());
    EXPECT_EQ(fresh.sources.size(), shared.sources.size());
    EXPECT_EQ(fresh.reservedNodeTypes, shared.reservedNodeTypes);
}

TEST(NodeCatalogueParse, CvUnitTexts) {
    const std::pair<const char*, CvUnit> cases[] = {
        {"oct", CvUnit::Oct},  {"st", CvUnit::St},     {"ct", CvUnit::Ct},         {"dB", CvUnit::Db},
        {"ms", CvUnit::Ms},    {"%", CvUnit::Percent}, {"linear", CvUnit::Linear}, {"Hz", CvUnit::None},
        {"s", CvUnit::None},   {"", CvUnit::None},     {"db", CvUnit::None},       {"OCT", CvUnit::None},
        {"oct ", CvUnit::None}};
    // The conversion is exact and raises no error: an unknown text, another letter case or a
    // trailing space gives None. "Hz" and "s" are valid display units in kParams, yet they give
    // None too, since they are not cv units.
    for (const auto& [text, unit] : cases) EXPECT_EQ(oq::cvUnitFromString(text), unit) << text;
}

TEST(NodeCatalogueParse, PortEntries) {
    struct Case {
        const char* entry;
        bool isCv, bipolar, fromParam;
    };
    // Shows how lenient the port parser is. A kind other than exactly "cv" counts as not cv, even
    // "midi", and extra members are ignored. The "param:" prefix is case-sensitive, but the name
    // after it may be empty. A cv port without a polarity is not bipolar.
    const Case cases[] = {
        {R"({"kind": "audio", "channels": 2})", false, false, false},
        {R"({"kind": "cv"})", true, false, false},
        {R"({"kind": "cv", "polarity": "bipolar"})", true, true, false},
        {R"({"kind": "cv", "polarity": "unipolar"})", true, false, false},
        {R"({"kind": "cv", "polarity": "param:polarity"})", true, false, true},
        {R"({"kind": "cv", "polarity": "param:"})", true, false, true},
        {R"({"kind": "cv", "polarity": "Param:x"})", true, false, false},
        {R"({"kind": "CV"})", false, false, false},
        {R"({"kind": "midi", "extra": [1, 2]})", false, false, false},
    };
    for (const Case& c : cases) {
        const oq::PortDef port = oq::parsePort("p", Json::parse(c.entry));
        EXPECT_EQ(port.name, "p") << c.entry;
        EXPECT_EQ(port.isCv, c.isCv) << c.entry;
        EXPECT_EQ(port.bipolar, c.bipolar) << c.entry;
        EXPECT_EQ(port.polarityFromParam, c.fromParam) << c.entry;
    }
}

TEST(NodeCatalogueParse, PortEntryFaultsAreTheJsonLibrarysErrors) {
    // Written out as try and catch, not as EXPECT_THROW, because the message is checked too. An
    // exception of another type passes the handler and GoogleTest fails the test.
    try {
        oq::parsePort("p", Json::parse(R"({"polarity": "bipolar"})"));
        // Reached only when parsePort() returned normally.
        FAIL() << "a port without a kind was accepted";
    } catch (const nlohmann::json::out_of_range& e) {
        // The message must name the absent key, so that whoever reads the error can find the
        // faulty entry.
        EXPECT_NE(std::string(e.what()).find("'kind'"), std::string::npos) << e.what();
    }
    try {
        oq::parsePort("p", Json::parse(R"({"kind": 1})"));
        FAIL() << "a numeric kind was accepted";
    } catch (const nlohmann::json::type_error& e) {
        // Matches the wording of nlohmann's own message, so a change of that wording in the
        // library would fail this line.
        EXPECT_NE(std::string(e.what()).find("type must be string, but is number"), std::string::npos) << e.what();
    }
    // A null polarity is not treated like an absent one: an absent member is accepted for a cv
    // port, but one that is present has to be a string.
    EXPECT_THROW(oq::parsePort("p", Json::parse(R"({"kind": "cv", "polarity": null})")), nlohmann::json::type_error);
    EXPECT_THROW(oq::parsePort("p", Json::parse(R"(["cv"])")), nlohmann::json::type_error);
}

} // namespace

namespace {

// The format reference that the catalogue's comment points at documents every
// node type and parameter; this keeps it from drifting from the catalogue.
TEST(NodeCatalogueDocument, FormatReferenceListsEveryNodeAndParameter) {
    std::ifstream file(OQ_FORMAT_DOC_PATH, std::ios::binary);
    ASSERT_TRUE(file) << OQ_FORMAT_DOC_PATH;
    std::ostringstream contents;
    contents << file.rdbuf();
    const std::string doc = contents.str();

    // The newline in front ties the match to the start of a line, and the one behind it rules out
    // longer headings. Because the file is read in binary, CR LF line endings would not match.
    const auto reference = doc.find("\n## Node reference\n");
    ASSERT_NE(reference, std::string::npos);
    // Indexed by the numeric value of ParamType, so the order has to follow the enum: Float, Int,
    // Bool, Enum, Sample. The next array follows ParamAccess in the same way. Reordering either
    // enum without its array would look for the wrong words.
    const char* typeNames[] = {"float", "int", "bool", "enum", "sample"};
    const char* accessNames[] = {"static", "bind", "cv"};
    for (const auto& [type, node] : oq::nodeReference().nodes) {
        SCOPED_TRACE(type);
        // The search starts at the reference section, so an earlier heading for the same node
        // elsewhere in the document is not taken.
        const auto heading = doc.find("\n### `" + type + "`\n", reference);
        ASSERT_NE(heading, std::string::npos);
        // Starts one character on, because the node's own heading begins with the same text and
        // would be found again.
        const auto next = doc.find("\n### ", heading + 1);
        // Cuts out the text of this node alone, so a row with the same index, name and type in
        // another node's table cannot satisfy the check. The last node has no following heading
        // and takes the rest of the document.
        const std::string section = doc.substr(heading, next == std::string::npos ? std::string::npos : next - heading);
        for (std::size_t i = 0; i < node.params.size(); ++i) {
            const oq::ParamDef& p = node.params[i];
            // The start of a table row, for example "| 1 | `cutoff` | float | " for svf@1. As the
            // index is part of it, parameters listed in the wrong order fail as well.
            const std::string row =
                "| " + std::to_string(i) + " | `" + p.name + "` | " + typeNames[static_cast<int>(p.type)] + " | ";
            EXPECT_NE(section.find(row), std::string::npos) << row;
            const auto at = section.find(row);
            // The failure is already recorded above; moving on lets one run report every row that
            // is not found.
            if (at == std::string::npos) continue;
            const std::string line = section.substr(at, section.find('\n', at) - at);
            // Looks for the access word as a whole cell within this one line. No access word is
            // also a type word, so the type cell cannot be taken for it.
            EXPECT_NE(line.find(std::string(" | ") + accessNames[static_cast<int>(p.access)] + " | "),
                      std::string::npos)
                << line;
        }
    }
}

} // namespace
