#include "package/node_catalogue.h"

#include <gtest/gtest.h>

namespace {

TEST(NodeCatalogue, ParsesCompiledInDocument) {
    const oq::NodeReference& ref = oq::nodeReference();
    EXPECT_EQ(ref.profile, "rt1");
    EXPECT_EQ(ref.nodes.size(), 14u);
    ASSERT_NE(ref.find("osc@1"), nullptr);
    EXPECT_EQ(ref.find("osc@1")->paramIndex("level"), 10);
}

} // namespace
