// The system keychain on the real Secret Service. Run through secret_service.sh, which provides a
// private session bus with an unlocked keyring; skipped otherwise.
#include <cstdlib>

#include "desktop/src/central/secure_session.hpp"
#include "desktop/src/platform/keychain/keychain.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
using vantoria_desktop::accounts::SecureSession;

// The keychain member is built before SetUp runs, so system_keychain() is called even for a test
// that is then skipped.
struct SecretService : testing::Test {
    void SetUp() override {
        if (!std::getenv("VT_SECRET_SERVICE_TEST"))
            GTEST_SKIP() << "needs the private Secret Service of secret_service.sh";
    }
    vantoria_desktop::platform::keychain::KeychainHandle keychain =
        vantoria_desktop::platform::keychain::system_keychain();
};

TEST_F(SecretService, StoresBytesAndTellsAMissingItemApart) {
    // A missing item is no failure: reading gives nothing and removing gives false, both as
    // successful results.
    EXPECT_EQ(MUST(keychain->read("vt-test", "missing")), std::nullopt);
    EXPECT_FALSE(MUST(keychain->remove("vt-test", "missing")));
    // The length is given because the zero byte would otherwise end the text after "a"; \xff makes
    // the bytes invalid as UTF-8.
    std::string bytes("a\0b\xff{", 5);
    MUST(keychain->write("vt-test", "item", bytes));
    // Writing to an existing item replaces its value.
    MUST(keychain->write("vt-test", "item", bytes + "!"));
    EXPECT_EQ(MUST(keychain->read("vt-test", "item")), bytes + "!");
    EXPECT_EQ(MUST(keychain->read("vt-test-other", "item")), std::nullopt);
    EXPECT_TRUE(MUST(keychain->remove("vt-test", "item")));
    EXPECT_EQ(MUST(keychain->read("vt-test", "item")), std::nullopt);
}

TEST_F(SecretService, SessionStoreMovesTheLegacyItem) {
    std::string account = "/home/user/Local Data/central-session";
    MUST(keychain->write("vt-legacy", account, R"({"token":"t"})"));
    auto store = MUST(SecureSession::create(account, keychain, "vt-legacy"));
    // Loading finds only the legacy item, so it copies that text to the current service name and
    // then removes the old item.
    EXPECT_EQ(MUST(store.load()), Json({{"token", "t"}}));
    EXPECT_EQ(MUST(keychain->read("vt-legacy", account)), std::nullopt);
    EXPECT_EQ(MUST(keychain->read("com.quellhaven.vantoria", account)), R"({"token":"t"})");
    // The keys are given out of order; the comparison below is between objects, so their order
    // plays no part.
    MUST(store.save(Json{{"b", 1}, {"a", 2}}));
    EXPECT_EQ(MUST(store.load()), Json({{"a", 2}, {"b", 1}}));
    MUST(store.clear());
    EXPECT_EQ(MUST(store.load()), std::nullopt);
}

}  // namespace
