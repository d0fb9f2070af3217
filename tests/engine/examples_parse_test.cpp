// Every example package in the repository parses.
#include <gtest/gtest.h>

#include <filesystem>

#include "package/package_reader.h"
#include "package/parsed_plugin.h"

namespace fs = std::filesystem;

TEST(ExamplePackagesTest, EveryExampleFolderParses) {
    int parsed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(OQ_EXAMPLES_DIR)) {
        if (!entry.is_directory()) continue;
        SCOPED_TRACE(entry.path().string());
        oq::Package package{oqcli::readPackage(entry.path().string())};
        try {
            const oq::ParsedPlugin plugin = oq::parsePlugin(std::move(package));
            EXPECT_FALSE(plugin.presets.empty());
            EXPECT_EQ(plugin.manifest.isInstrument, plugin.graph.hasVoice);
            ++parsed;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // The count rises only after a parse that did not throw, so a directory without any example
    // folder fails here instead of passing unchecked. A failed EXPECT above does not stop the
    // count, since it lets the body run on.
    EXPECT_GE(parsed, 1); // at least init-saw
}
