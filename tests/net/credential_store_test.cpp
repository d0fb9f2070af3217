// The refresh-token store against a real Secret Service (run inside a private
// D-Bus session with a throwaway keyring, see scripts/with-keyring.sh), and
// the in-memory store that sign-in tests use, through the same contract.
#include "net/credential_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using oq::net::CredentialStatus;

// Items of the Secret Service with these attributes, whatever their schema,
// as the Secret Service's own command-line tool lists them; -1 on failure.
int itemCount(const char* service) {
    // popen hands the string to a shell, which splits it at spaces, so a service name has to be
    // one plain word.
    const std::string command =
        std::string("secret-tool search --all service ") + service + " account refresh_token 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int count = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        if (std::string(line).rfind("[/", 0) == 0) ++count;
    // pclose is the left operand, so the pipe is closed on each path through here. A failing exit
    // status with nothing counted gives 0, since a search may find no item; a failing status after
    // items were counted gives -1.
    return ::pclose(pipe) == 0 || count == 0 ? count : -1;
}

// Carries a factory instead of a store, so each test builds its own object. The name ends up in
// the test's name, where GoogleTest accepts only letters, digits and underscores.
struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<oq::net::CredentialStore>()> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StoreKind.
void PrintTo(const StoreKind& kind, std::ostream* os) {
    *os << kind.name;
}

class CredentialContract : public ::testing::TestWithParam<StoreKind> {
  protected:
    std::unique_ptr<oq::net::CredentialStore> store = GetParam().make();
    void SetUp() override {
        // Items in the keyring outlive the store object, so what an earlier test left is removed
        // first. Both ok and noItem are fine here; unavailable is fatal, and GoogleTest then skips
        // the test body.
        const auto status = store->remove();
        ASSERT_NE(status, CredentialStatus::unavailable) << "no Secret Service: run under scripts/with-keyring.sh";
    }
};

TEST_P(CredentialContract, EmptyStoreHasNoItem) {
    const auto read = store->load();
    EXPECT_EQ(read.status, CredentialStatus::noItem);
    EXPECT_EQ(read.token, "");
    EXPECT_EQ(store->remove(), CredentialStatus::noItem);
}

TEST_P(CredentialContract, NonAsciiTokenRoundTrips) {
    // Contains UTF-8 sequences of two, three and four bytes, a control character and the symbols =
    // / +, so a store that narrows or re-encodes the text would be noticed.
    const auto token = juce::String::fromUTF8("rt_\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5-\x7f=/+");
    ASSERT_EQ(store->save(token), CredentialStatus::ok);
    const auto read = store->load();
    EXPECT_EQ(read.status, CredentialStatus::ok);
    EXPECT_EQ(read.token, token);
}

TEST_P(CredentialContract, SavingTwiceKeepsOneItemWithTheSecondToken) {
    ASSERT_EQ(store->save("first"), CredentialStatus::ok);
    ASSERT_EQ(store->save("second"), CredentialStatus::ok);
    EXPECT_EQ(store->load().token, "second");
    EXPECT_EQ(store->remove(), CredentialStatus::ok);
    EXPECT_EQ(store->load().status, CredentialStatus::noItem) << "a second item would survive one removal";
}

TEST_P(CredentialContract, RemoveClears) {
    ASSERT_EQ(store->save("token"), CredentialStatus::ok);
    EXPECT_EQ(store->remove(), CredentialStatus::ok);
    EXPECT_EQ(store->load().status, CredentialStatus::noItem);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CredentialContract,
    ::testing::Values(StoreKind{"SecretService",
                                [] {
                                    // Each Secret Service test uses a service name of its own, so
                                    // none disturbs the items of another.
                                    return std::make_unique<oq::net::SecretServiceStore>("com.orquilo.plugin.test");
                                }},
                      StoreKind{"Memory", [] { return std::make_unique<oq::net::MemoryCredentialStore>(); }}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(SecretServiceStore, OneItemUnderTheServiceAndAccount) {
    const char* service = "com.orquilo.plugin.test-count";
    oq::net::SecretServiceStore store(service);
    // The result is not checked: an interrupted earlier run may or may not have left an item.
    store.remove();
    EXPECT_EQ(itemCount(service), 0);
    ASSERT_EQ(store.save("first"), CredentialStatus::ok);
    ASSERT_EQ(store.save("second"), CredentialStatus::ok);
    ASSERT_EQ(store.save("third"), CredentialStatus::ok);
    EXPECT_EQ(itemCount(service), 1);
    EXPECT_EQ(store.load().token, "third");
    EXPECT_EQ(store.remove(), CredentialStatus::ok);
    EXPECT_EQ(itemCount(service), 0);
}

TEST(SecretServiceStore, ServicesAreSeparateItems) {
    oq::net::SecretServiceStore a("com.orquilo.plugin.test-a");
    oq::net::SecretServiceStore b("com.orquilo.plugin.test-b");
    ASSERT_EQ(a.save("token-a"), CredentialStatus::ok);
    // Clears leftovers of b, and would also take a's item if the lookup ignored the service name.
    b.remove();
    EXPECT_EQ(b.load().status, CredentialStatus::noItem);
    EXPECT_EQ(a.load().token, "token-a");
    a.remove();
}

TEST(SecretServiceStore, ReadersNeverSeeTheItemMissingDuringAReplace) {
    oq::net::SecretServiceStore writer("com.orquilo.plugin.test-replace");
    // Saved before the reader starts, so from its first read on a missing item can only come from
    // a replace.
    ASSERT_EQ(writer.save("token-0"), CredentialStatus::ok);
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        // The reader has a store object of its own, so the two threads share only the item in the
        // Secret Service.
        oq::net::SecretServiceStore store("com.orquilo.plugin.test-replace");
        while (!done) {
            if (store.load().status != CredentialStatus::ok) ++missing;
            ++reads;
        }
    });
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(writer.save("token-" + juce::String(i)), CredentialStatus::ok);
    done = true;
    reader.join();
    // Without at least one read, a count of zero missing items would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(writer.load().token, "token-20");
    writer.remove();
}

TEST(MemoryCredentialStore, UnavailableIsNotNoItem) {
    oq::net::MemoryCredentialStore store;
    ASSERT_EQ(store.save("kept"), CredentialStatus::ok);
    // Switching the store off hides the token without dropping it, as the last load shows.
    store.setAvailable(false);
    EXPECT_EQ(store.load().status, CredentialStatus::unavailable);
    EXPECT_EQ(store.remove(), CredentialStatus::unavailable);
    store.setAvailable(true);
    EXPECT_EQ(store.load().token, "kept");
}

} // namespace
