// Opening the client: the data root, the device key in the keychain and its failures.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "core/src/encoding/base64.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/central/client.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
using vantoria_desktop::central::Client;
using vantoria_desktop::platform::keychain::MemoryKeychain;
using Operation = MemoryKeychain::Operation;

// The service half of the (service, account) pair under which the device key is stored.
constexpr const char* service_name = "com.quellhaven.vantoria";

// Gives each test a fresh folder and a keychain in memory. The keychain outlives the clients
// opened on it, so a second open finds what the first one stored.
struct OpenTest : testing::Test {
    vantoria_test::TempDir temp;
    std::string root = temp / "Local Data";
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();

    vantoria_desktop::central::Settings settings() const {
        vantoria_desktop::central::Settings value;
        value.keychain = keychain;
        value.legacy_service = vantoria_devservice::test_legacy_service;
        value.ca_roots = "";
        return value;
    }
    // The account contains the data root, so each root has a device key of its own.
    MemoryKeychain::Item key_item() const { return {service_name, root + "/central-device-key"}; }
};

// Size of the RSA key in a PKCS#8 structure, or 0 when the bytes do not parse or hold another kind
// of key, so a single comparison with 2048 covers all three.
int rsa_bits(const std::string& pkcs8) {
    // The reader moves the pointer it is given past what it has read, so it gets a separate
    // variable.
    auto* cursor = reinterpret_cast<const unsigned char*>(pkcs8.data());
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, long(pkcs8.size()));
    EVP_PKEY* key = info ? EVP_PKCS82PKEY(info) : nullptr;
    int bits = key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA ? EVP_PKEY_get_bits(key) : 0;
    // The key does not own the structure it was made from; both are freed, and both calls accept
    // null.
    EVP_PKEY_free(key);
    PKCS8_PRIV_KEY_INFO_free(info);
    return bits;
}

TEST_F(OpenTest, CreatesTheDeviceKeyOnceAndReusesIt) {
    Client first = MUST(Client::open(root, settings()));
    auto items = keychain->items();
    ASSERT_EQ(items.size(), 1u);
    Json secret = Json::parse(items.at(key_item()));
    // The stored secret is a JSON object with one member, the Base64 of the private key.
    ASSERT_EQ(secret.size(), 1u);
    auto der = vantoria_core::encoding::base64_decode(secret["key"].get<std::string>());
    ASSERT_TRUE(der);
    EXPECT_EQ(rsa_bits(*der), 2048);
    EXPECT_EQ(first.data_dir(), root);
    EXPECT_FALSE(first.account_id());
    EXPECT_TRUE(first.installed().empty());

    Client second = MUST(Client::open(root, settings()));
    EXPECT_EQ(second.public_key(), first.public_key());
    // Still one write after two opens: the second read the key instead of making and storing
    // another.
    EXPECT_EQ(keychain->count(Operation::write), 1);
    // The header value is the Base64 of a SubjectPublicKeyInfo.
    auto spki = vantoria_core::encoding::base64_decode(first.public_key());
    ASSERT_TRUE(spki);
    auto* cursor = reinterpret_cast<const unsigned char*>(spki->data());
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, long(spki->size()));
    ASSERT_NE(key, nullptr);
    EVP_PKEY_free(key);

    // Another root in the same keychain must not pick up the first root's key.
    Client other = MUST(Client::open(temp / "other", settings()));
    EXPECT_NE(other.public_key(), first.public_key());
}

TEST_F(OpenTest, MovesAKeyLeftByTheEarlierRelease) {
    Client first = MUST(Client::open(root, settings()));
    // Rebuilds the state the earlier release left: the same secret and account, but under the
    // legacy service name.
    std::string secret = keychain->items().at(key_item());
    // The memory store removes an item it holds.
    (void)keychain->remove(service_name, key_item().second);
    keychain->set({vantoria_devservice::test_legacy_service, key_item().second}, secret);
    Client second = MUST(Client::open(root, settings()));
    EXPECT_EQ(second.public_key(), first.public_key());
    // The secret moves over unchanged; with one item in the keychain, the legacy entry must be
    // gone.
    EXPECT_EQ(keychain->items().at(key_item()), secret);
    EXPECT_EQ(keychain->items().size(), 1u);
}

TEST_F(OpenTest, RefusesBadStoredKeys) {
    struct Case {
        const char* secret;
        const char* message;  // nullptr: the PKCS#8 reader's own text
    };
    // Valid JSON and valid Base64, but the twenty bytes are no PKCS#8 structure, so the failure
    // comes one step later than in the other rows. It is a named string because the table keeps a
    // pointer to its text.
    std::string random_key =
        R"({"key":")" + vantoria_core::encoding::base64_encode("0123456789abcdef0123") + R"("})";
    const Case cases[] = {
        {R"({"key":42})", "Chave inválida"},
        {"{}", "Chave inválida"},
        {"[1]", "Chave inválida"},
        {"not json", "Sessão inválida no armazenamento seguro."},
        {random_key.c_str(), nullptr},
    };
    // Three stages have different messages: text that is not JSON, JSON without a string under
    // `key`, and a key that cannot be read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret);
        keychain->set(key_item(), c.secret);
        auto opened = Client::open(root, settings());
        ASSERT_FALSE(opened);
        if (c.message) {
            EXPECT_EQ(opened.error().text(), c.message);
        } else {
            EXPECT_FALSE(opened.error().text().empty());
            EXPECT_NE(opened.error().text(), "Chave inválida");
        }
    }
}

TEST_F(OpenTest, ReportsKeychainAndFolderFailures) {
    {
        // Each block arms one failure and heals it at the end, since all share the fixture's
        // keychain.
        keychain->fail(Operation::read, key_item(), "locked");
        auto opened = Client::open(root, settings());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(),
                  "Não foi possível acessar o armazenamento seguro de sessão.");
        keychain->heal();
    }
    {
        keychain->fail(Operation::write, key_item(), "read-only");
        auto opened = Client::open(root, settings());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), "Não foi possível salvar a sessão com segurança.");
        // A key that could not be stored makes open fail, instead of giving a client whose
        // identity would be lost at the next start.
        EXPECT_TRUE(keychain->items().empty());
        keychain->heal();
    }
    {
        // This failure is set on the session item, not the key. Its text reaches the caller as it
        // is, while read and write failures are replaced by fixed messages.
        keychain->fail(Operation::prepare, {service_name, root + "/central-session"},
                       "no such keychain");
        auto opened = Client::open(root, settings());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), "no such keychain");
        keychain->heal();
    }
    // A plain file stands where a parent folder is needed, so the data folder cannot be made and
    // the system answers ENOTDIR.
    vantoria_test::write_file(temp / "file", "x");
    auto below_file = Client::open(temp / "file/data", settings());
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error().text(),
              vantoria_core::os_error_text(ENOTDIR) + " (" + (temp / "file/data") + ")");
}

}  // namespace
