// The keychain session store over the in-memory keychain: loads, saves, clears, the move of an
// earlier release's item and every failure text.
#include "desktop/src/central/secure_session.hpp"
#include "desktop/src/platform/keychain/memory_keychain.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
using vantoria_desktop::accounts::SecureSession;
using vantoria_desktop::platform::keychain::MemoryKeychain;
using Operation = MemoryKeychain::Operation;

constexpr const char* legacy_service = "com.quellhaven.vantoria-legacy";
constexpr const char* account = "/data/central-session";
// The two items share the account and differ only in the service name, which is how the store
// tells the current item from the legacy one.
const MemoryKeychain::Item current{"com.quellhaven.vantoria", account};
const MemoryKeychain::Item legacy{legacy_service, account};

// The keychain is declared first because the store is made from it; both then work on the same
// items.
struct SessionTest : testing::Test {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    SecureSession store = make(keychain);
    static SecureSession make(std::shared_ptr<MemoryKeychain> keychain) {
        return MUST(SecureSession::create(account, std::move(keychain), legacy_service));
    }
};

TEST_F(SessionTest, SavesLoadsAndClears) {
    EXPECT_EQ(MUST(store.load()), std::nullopt);
    // Clearing with nothing stored succeeds.
    MUST(store.clear());
    MUST(store.save(Json::parse(R"({"z":1,"a":{"y":2,"b":3}})")));
    // The stored text is compact, with the keys sorted at each level, whatever order they were
    // given in.
    EXPECT_EQ(keychain->items().at(current), R"({"a":{"b":3,"y":2},"z":1})");
    EXPECT_EQ(MUST(store.load()), Json::parse(R"({"a":{"b":3,"y":2},"z":1})"));
    MUST(store.clear());
    EXPECT_TRUE(keychain->items().empty());
}

TEST_F(SessionTest, MovesTheLegacyItemUnchanged) {
    // The extra spaces differ from what save() would write, so finding them again shows that the
    // move copies the text instead of parsing and rewriting it.
    keychain->set(legacy, "{ \"token\" : \"t\" }");
    EXPECT_EQ(MUST(store.load()), Json({{"token", "t"}}));
    auto items = keychain->items();
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(items.at(current), "{ \"token\" : \"t\" }");
}

// When both items exist, loading takes the current one and leaves the legacy one where it is;
// clearing removes both, so that the old session cannot come back with a later load.
TEST_F(SessionTest, PrefersTheCurrentItemAndClearsBoth) {
    keychain->set(legacy, R"({"old":true})");
    keychain->set(current, R"({"new":true})");
    EXPECT_EQ(MUST(store.load()), Json({{"new", true}}));
    EXPECT_EQ(keychain->items().size(), 2u);
    MUST(store.clear());
    EXPECT_TRUE(keychain->items().empty());
}

// Each case sets up one broken item or one refused keychain operation, runs one action, and checks
// the message and how many items are left.
TEST_F(SessionTest, ReportsEveryFailure) {
    struct Case {
        const char* name;
        std::function<void(MemoryKeychain&)> arrange;
        std::function<vantoria_core::Result<void>(SecureSession&)> act;
        const char* message;
        // The number of items left shows whether the failed action lost or duplicated a session.
        size_t items_after;
    };
    // Drops the loaded value and passes on only the error, so that loading has the same signature
    // as saving and clearing.
    auto load = [](SecureSession& s) -> vantoria_core::Result<void> {
        TRY(s.load());
        return {};
    };
    auto save = [](SecureSession& s) { return s.save(Json{{"a", 1}}); };
    auto clear = [](SecureSession& s) { return s.clear(); };
    const Case cases[] = {
        {"current not json",
         [](MemoryKeychain& k) {
             // The legacy item is valid here, yet the load fails: a broken current item is
             // reported, not passed over in favour of the older one.
             k.set(current, "nope");
             k.set(legacy, "{}");
         },
         load, "Sessão inválida no armazenamento seguro.", 2},
        {"legacy not json", [](MemoryKeychain& k) { k.set(legacy, "nope"); }, load,
         "Sessão inválida no armazenamento seguro.", 1},
        {"current unreadable", [](MemoryKeychain& k) { k.fail(Operation::read, current, "x"); },
         load, "Não foi possível acessar o armazenamento seguro de sessão.", 0},
        {"legacy unreadable", [](MemoryKeychain& k) { k.fail(Operation::read, legacy, "x"); }, load,
         "Não foi possível acessar o armazenamento seguro de sessão.", 0},
        {"migration write",
         [](MemoryKeychain& k) {
             // The copy cannot be written, so the legacy item must stay: one item is left and no
             // session is lost.
             k.set(legacy, "{}");
             k.fail(Operation::write, current, "x");
         },
         load, "Não foi possível migrar as credenciais com segurança.", 1},
        {"migration delete",
         [](MemoryKeychain& k) {
             // The copy is already written when the removal fails, which leaves both items in
             // place.
             k.set(legacy, "{}");
             k.fail(Operation::remove, legacy, "x");
         },
         load, "Não foi possível concluir a migração das credenciais.", 2},
        {"save", [](MemoryKeychain& k) { k.fail(Operation::write, current, "x"); }, save,
         "Não foi possível salvar a sessão com segurança.", 0},
        {"clear legacy",
         [](MemoryKeychain& k) {
             // No legacy item exists, but its removal is refused. The current item is still there
             // afterwards, so the legacy removal comes first and its failure stops the rest.
             k.set(current, "{}");
             k.fail(Operation::remove, legacy, "x");
         },
         clear, "Não foi possível remover a sessão salva.", 1},
        {"clear current",
         [](MemoryKeychain& k) {
             k.set(current, "{}");
             k.fail(Operation::remove, current, "x");
         },
         clear, "Não foi possível remover a sessão salva.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new keychain for each case, so items and failures do not carry over. The session is
        // created before arrange() runs, so the planned failures meet only the action.
        auto keychain = std::make_shared<MemoryKeychain>();
        auto session = MUST(SecureSession::create(account, keychain, legacy_service));
        c.arrange(*keychain);
        auto result = c.act(session);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.message);
        EXPECT_EQ(keychain->items().size(), c.items_after);
    }
}

TEST_F(SessionTest, AfterAHalfMigrationTheNextLoadSucceeds) {
    keychain->set(legacy, R"({"t":1})");
    keychain->fail(Operation::remove, legacy, "busy");
    // The load reports the failed removal although the session has already been copied to the
    // current item.
    EXPECT_FALSE(store.load());
    // With the failure lifted, the next load reads the current item that the first attempt wrote,
    // so a half-finished move repairs itself for the user.
    keychain->heal();
    EXPECT_EQ(MUST(store.load()), Json({{"t", 1}}));
}

TEST(SessionNames, StoresAreSeparateAndNamesAreText) {
    auto keychain = std::make_shared<MemoryKeychain>();
    auto first = MUST(SecureSession::create("/a/central-session", keychain, legacy_service));
    auto second = MUST(SecureSession::create("/b/central-session", keychain, legacy_service));
    MUST(first.save(Json{{"a", 1}}));
    // Both stores share a keychain and the service names, so only the account path keeps their
    // sessions apart.
    EXPECT_EQ(MUST(second.load()), std::nullopt);
    // \xff is not valid UTF-8; in the item's name it becomes the replacement character U+FFFD,
    // stored as the three bytes EF BF BD.
    auto odd = MUST(SecureSession::create("/d\xff/central-session", keychain, ""));
    MUST(odd.save(Json::object()));
    EXPECT_TRUE(
        keychain->items().contains({"com.quellhaven.vantoria", "/d\xEF\xBF\xBD/central-session"}));

    // A refused preparation fails create() itself and passes on the keychain's own text, unlike
    // later operations, which have messages of their own.
    keychain->fail(Operation::prepare, {"com.quellhaven.vantoria", "/c"}, "keychain gone");
    auto refused = SecureSession::create("/c", keychain, legacy_service);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "keychain gone");
}

}  // namespace
