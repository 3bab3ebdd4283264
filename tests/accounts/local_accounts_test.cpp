// The account operations against the development service: who is signed in, the pending
// challenge, the saved sign-in in the keychain and the installed ids.
#include <sys/stat.h>

#include "desktop/src/accounts/local_accounts.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
using vantoria_desktop::accounts::LocalAccounts;
using vantoria_desktop::platform::keychain::MemoryKeychain;
using vantoria_devservice::ana_id;
using vantoria_devservice::DevService;
using vantoria_devservice::Fault;
using Operation = MemoryKeychain::Operation;

// The id under which the seeded service knows Bruno's account, expected once his code is accepted.
constexpr const char* bruno_id = "0b9e8d7c-6a5f-4e3d-8c2b-1a0f9e8d7c6b";

// The order of the members matters: root needs temp, and accounts is built last by open(), which
// uses root, the keychain and the service.
struct AccountsTest : testing::Test {
    vantoria_test::TempDir temp;
    std::string root = temp / "data";
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    DevService service{vantoria_devservice::seeded()};
    LocalAccounts accounts = open();

    // Each call builds new accounts over the same folder, keychain and service, so a second call
    // stands for a restart of the application.
    LocalAccounts open() {
        return MUST(vantoria_desktop::accounts::open(
            root, vantoria_devservice::client_settings(service, keychain)));
    }
    // The account part holds the data folder's path, so the item belongs to this root alone.
    MemoryKeychain::Item session_item() const {
        return {"com.quellhaven.vantoria", root + "/central-session"};
    }
    // Looks straight into the in-memory keychain, so the tests see what is stored without asking
    // the accounts under test.
    std::optional<std::string> saved() const {
        auto items = keychain->items();
        auto found = items.find(session_item());
        return found == items.end() ? std::nullopt : std::optional(found->second);
    }
    // Builds a scripted answer for the service. Both uses name "login", so that a test can return
    // an account which the seeded data does not hold.
    static Fault reply(int status, std::string body, std::string op = "") {
        Fault fault;
        fault.op = std::move(op);
        fault.status = status;
        fault.body = std::move(body);
        return fault;
    }
    // With `remember` the session is also stored in the keychain, which the tests that call
    // saved() or restore() afterwards rely on.
    void login_ana(bool remember = true) {
        MUST(accounts.login("ana@example.com", "senha-ana", remember));
        ASSERT_EQ(accounts.signed_in, ana_id);
    }
};

TEST_F(AccountsTest, SignInKeepsTheSavedSessionAndSignOutRemovesIt) {
    EXPECT_FALSE(accounts.signed_in);
    // Counted after the fixture has opened the accounts, so the difference below is the saved
    // session alone.
    int writes = keychain->count(Operation::write);  // the device key
    login_ana();
    ASSERT_TRUE(saved());
    EXPECT_TRUE(Json::parse(*saved()).contains("token"));
    EXPECT_EQ(keychain->count(Operation::write), writes + 1);
    EXPECT_EQ((*accounts.client.account())["email"], "ana@example.com");
    auto log = service.log();
    // Signing in sends the language with the request; the plain calls tested further down do not.
    EXPECT_EQ(Json::parse(log.back().body)["language"], "pt");

    // The same saved object again: looked at, not written.
    MUST(accounts.change_password("senha-ana", "nova", "nova"));
    EXPECT_EQ(keychain->count(Operation::write), writes + 1);
    EXPECT_EQ(accounts.signed_in, ana_id);

    int removes = keychain->count(Operation::remove);
    MUST(accounts.logout());
    EXPECT_FALSE(accounts.signed_in);
    EXPECT_FALSE(accounts.client.account());
    EXPECT_FALSE(saved());
    EXPECT_GT(keychain->count(Operation::remove), removes);

    // Nothing stored and nothing sent: the keychain is only read.
    writes = keychain->count(Operation::write);
    // The sign-out above has changed the counts, so both are taken again before the second one.
    removes = keychain->count(Operation::remove);
    MUST(accounts.logout());
    EXPECT_EQ(keychain->count(Operation::write), writes);
    EXPECT_EQ(keychain->count(Operation::remove), removes);
}

TEST_F(AccountsTest, RestoresTheSavedSignInAfterARestart) {
    service.clear_log();
    MUST(accounts.restore());  // nothing saved: nothing sent
    EXPECT_TRUE(service.log().empty());
    EXPECT_FALSE(accounts.signed_in);

    login_ana();
    // The new object shares the keychain but starts with nobody signed in; only restore() takes
    // the saved session to the service.
    LocalAccounts restarted = open();
    EXPECT_FALSE(restarted.signed_in);
    MUST(restarted.restore());
    EXPECT_EQ(restarted.signed_in, ana_id);
    EXPECT_EQ(Json::parse(service.log().back().body)["op"], "restore");

    // The session expires on the service while the saved item is still in the keychain, so
    // restore() has something to send and is refused.
    service.expire_saved_sign_ins();
    LocalAccounts expired = open();
    auto refused = expired.restore();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Sessão expirada. Faça login novamente.");
    EXPECT_FALSE(expired.signed_in);
}

TEST_F(AccountsTest, ARefusedOperationChangesNothing) {
    login_ana();
    // The refused sign-in below also asks to be remembered, so a session written or removed before
    // the answer was checked would differ from this text.
    std::string before = *saved();
    auto refused = accounts.login("ana@example.com", "errada", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "E-mail ou senha incorretos.");
    EXPECT_EQ(accounts.signed_in, ana_id);
    EXPECT_TRUE(accounts.client.account());
    EXPECT_EQ(saved(), before);
}

TEST_F(AccountsTest, VerificationChallengeFlow) {
    // The call succeeds although nobody is signed in yet: the outcome is a pending challenge,
    // which outlives a resend and a wrong code and ends with the right one.
    MUST(accounts.login("bruno@example.com", "senha-bruno", false));
    EXPECT_FALSE(accounts.signed_in);
    auto challenge = accounts.challenge();
    ASSERT_TRUE(challenge);
    EXPECT_EQ((*challenge)["central"], true);
    EXPECT_EQ((*challenge)["email"], "bruno@example.com");

    MUST(accounts.resend());
    EXPECT_TRUE(accounts.challenge());
    auto wrong = accounts.verify("000000");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "Código incorreto.");
    EXPECT_TRUE(accounts.challenge());

    MUST(accounts.verify("246810"));
    EXPECT_EQ(accounts.signed_in, bruno_id);
    EXPECT_FALSE(accounts.challenge());
    // The `false` given at sign-in still holds after the verification, so no session is stored.
    EXPECT_FALSE(saved());

    MUST(accounts.logout());
    MUST(accounts.login("bruno@example.com", "senha-bruno", false));
    accounts.cancel_verification();
    EXPECT_FALSE(accounts.challenge());
}

TEST_F(AccountsTest, ResetAndEmailChange) {
    EXPECT_EQ(MUST(accounts.first_access_request("ana@example.com")), std::nullopt);
    EXPECT_EQ(MUST(accounts.reset_request("ana@example.com")), std::nullopt);
    // Uses the same token as the successful call below, so a mismatch of the passwords must not
    // use it up.
    auto mismatch = accounts.reset_confirm(service.last_reset_token(), "a", "b");
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().text(), "As senhas precisam ser iguais.");
    MUST(accounts.reset_confirm(service.last_reset_token(), "nova", "nova"));
    // Confirming the reset signs the account in; this test never calls login.
    EXPECT_EQ(accounts.signed_in, ana_id);
    EXPECT_EQ(service.account(ana_id)["password"], "nova");

    // The password given here is the one that the reset has just set.
    EXPECT_EQ(MUST(accounts.email_request("ana2@example.com", "nova")), "");
    MUST(accounts.email_confirm(service.last_email_code()));
    EXPECT_EQ(service.account(ana_id)["email"], "ana2@example.com");
    EXPECT_EQ(accounts.signed_in, ana_id);
}

TEST_F(AccountsTest, AccountIdsThatAreNotTextSignOut) {
    // The id is a number instead of text. The sign-in itself succeeds and the client keeps the
    // account, but signed_in stays empty, and "installed" is filled in although the reply has
    // none.
    service.script(reply(200, R"({"account":{"id":5,"email":"x"}})", "login"));
    MUST(accounts.login("x", "y", false));
    EXPECT_FALSE(accounts.signed_in);
    ASSERT_TRUE(accounts.client.account());
    EXPECT_EQ((*accounts.client.account())["installed"], Json::array());
}

TEST_F(AccountsTest, CancelAgainstAnUnreachableServiceIsQuiet) {
    login_ana();
    auto settings = vantoria_devservice::client_settings(service, keychain);
    // A loopback port where no service is expected to answer, so the cancellation cannot reach
    // one.
    settings.base_url = "https://127.0.0.1:9/vantoria";
    auto offline = MUST(vantoria_desktop::accounts::open(root, settings));
    // Set by hand to a value that the client does not back, so the check below can tell whether
    // cancelling overwrites it even without a service.
    offline.signed_in = "kept";
    offline.cancel_verification();
    EXPECT_EQ(offline.signed_in, std::nullopt);  // follows the client, which has nobody
    EXPECT_FALSE(offline.client.account());
}

TEST_F(AccountsTest, InstalledIdsComeFromTheAccountsInstallations) {
    std::string folder = root + "/" + ana_id;
    // The account's folder is named by its id and is filled before the sign-in, which reads the
    // installations.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const char* name : {"lib3", "lib7", "libx"})
        ::mkdir((temp / name).c_str(), 0700);
    // Only "3" and "+7" count. "12" points to a missing folder, "x" is no number, 4294967296 is
    // one more than 32 bits hold, and the path of "9" is not text. The folders for "x" and
    // 4294967296 exist, so those two fail by their key alone.
    Json installations = {{"3", temp / "lib3"},          {"12", temp / "missing"},
                          {"x", temp / "libx"},          {"+7", temp / "lib7"},
                          {"4294967296", temp / "lib3"}, {"9", 5}};
    vantoria_test::write_file(folder + "/installations.json", installations.dump());
    login_ana();
    // 7 comes first, which agrees with the order of the keys as text: "+7" sorts before "3".
    EXPECT_EQ(accounts.client.installed(), (std::vector<uint32_t>{7, 3}));
    EXPECT_EQ((*accounts.client.account())["installed"], Json({7, 3}));

    // The first list becomes "owned" and the second "installed"; 7 drops out although the file
    // still lists it.
    MUST(accounts.update({101, 5}, {3}));
    EXPECT_EQ(accounts.client.installed(), std::vector<uint32_t>{3});
    EXPECT_EQ((*accounts.client.account())["owned"], Json({101, 5}));
    EXPECT_EQ((*accounts.client.account())["installed"], Json({3}));

    // A link in place of the file is not followed.
    ::rename((folder + "/installations.json").c_str(), (temp / "real.json").c_str());
    ::symlink((temp / "real.json").c_str(), (folder + "/installations.json").c_str());
    // Any password change would do, even to the same password: taking over its reply reads the
    // installations again, and now a link is in their place.
    MUST(accounts.change_password("senha-ana", "senha-ana", "senha-ana"));
    EXPECT_TRUE(accounts.client.installed().empty());
}

TEST_F(AccountsTest, AnAccountIdThatIsNotAUuidNamesNoFolder) {
    std::string folder = root + "/not-a-uuid";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The file is valid and its folder exists, so an empty list can only come from refusing the id
    // as a folder name.
    vantoria_test::write_file(folder + "/installations.json", Json{{"3", temp.path()}}.dump());
    service.script(reply(200, R"({"account":{"id":"not-a-uuid"}})", "login"));
    MUST(accounts.login("x", "y", false));
    EXPECT_EQ(accounts.signed_in, "not-a-uuid");
    EXPECT_TRUE(accounts.client.installed().empty());
}

TEST_F(AccountsTest, GenericCallsReturnTheWholeReplyAndTakeNothingOver) {
    auto refused = vantoria_desktop::accounts::call(accounts.client, "session", nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Faça login primeiro.");

    login_ana();
    std::string before = *saved();
    // The reply comes back whole, with "owned" and "catalog", while the signed-in account and the
    // saved session stay as they were.
    Json reply = MUST(vantoria_desktop::accounts::call(accounts.client, "session", nullptr));
    EXPECT_EQ(reply["owned"], Json({101, 102}));
    EXPECT_TRUE(reply.contains("catalog"));
    Json profile = MUST(vantoria_desktop::accounts::call(
        accounts.client, "profile", {{"name", "Ana Maria"}, {"cpf", nullptr}}));
    EXPECT_EQ(profile["profile"]["name"], "Ana Maria");
    // A plain call sends its parameters without adding a language.
    EXPECT_EQ(Json::parse(service.log().back().body).count("language"), 0u);
    EXPECT_EQ(accounts.signed_in, ana_id);
    EXPECT_EQ(saved(), before);
}

TEST_F(AccountsTest, KeychainFailuresAfterAReplyAreReported) {
    login_ana();
    // Only the removal of this one item fails; the service still answers the sign-out normally.
    keychain->fail(Operation::remove, session_item(), "denied");
    auto result = accounts.logout();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Não foi possível remover a sessão salva.");
    EXPECT_FALSE(accounts.signed_in);  // the reply itself was taken over
}

}  // namespace
