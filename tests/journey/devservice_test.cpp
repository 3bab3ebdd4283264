// The development service behaves as the central service does where a user sees it: refusals
// in texts of the translation table, e-mail codes that expire, a profile saved over its
// revision, the next release published once an installation completes, faults written into a
// seed, and a taken port refused.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "desktop/src/accounts/local_accounts.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/devservice/profile.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
using vantoria_desktop::accounts::LocalAccounts;
using vantoria_desktop::platform::keychain::MemoryKeychain;
using vantoria_devservice::DevService;

// Builds the seed that each Service test starts from: the support seed with two profiles, three
// catalogue entries, two libraries and one fault added. Several tests rely on these exact ids,
// revisions and digits, so a change here has to be followed through their expectations.
Json service_seed() {
    Json seed = vantoria_devservice::test_seed();
    // Accounts are addressed by position, so this relies on test_seed() listing Ana first and
    // Bruno second. Ana starts without a CPF and Bruno holds one, which lets a test have Ana ask
    // for a number already in use.
    seed["accounts"][0]["profile"] = {
        {"name", "Ana"}, {"birth_date", ""}, {"cpf", ""}, {"revision", 1}};
    seed["accounts"][1]["profile"] = {
        {"name", "Bruno"}, {"birth_date", "1988-03-14"}, {"cpf", "52998224725"}, {"revision", 1}};
    // Product 103 is in the catalogue but gets no library below; it is the case of an entry with
    // no release to list.
    seed["catalog"] = {{{"id", 101}, {"name", "F101"}, {"folder", "F101"}},
                       {{"id", 102}, {"name", "F102"}, {"folder", "F102"}},
                       {{"id", 103}, {"name", "F103"}, {"folder", "F103"}}};
    auto library = [](const std::string& id, uint64_t product, uint64_t seed_number) {
        return Json{{"product", product},
                    {"folder", "F" + std::to_string(product)},
                    {"id", id},
                    {"releases", {{"instruments", id}, {"samples", id}}},
                    {"files", {{{"path", "a.nki"}, {"size", 100}, {"seed", seed_number}}}}};
    };
    // Product 101 has a release waiting under "later", so completing its installation can move it
    // from m-101-1 to m-101-2. Product 102 has only m-102-1.
    Json first = library("m-101-1", 101, 1);
    first["later"] = {library("m-101-2", 101, 2)};
    seed["libraries"] = {first, library("m-102-1", 102, 3)};
    // The fault is tied to product 102 and file 0, so a block of product 101 still arrives. Its
    // error text is what the client is expected to show word for word.
    seed["faults"] = {{{"op", "chunk"},
                       {"product", 102},
                       {"file", 0},
                       {"status", 503},
                       {"error", "Transferência interrompida. Tente continuar a instalação."}}};
    return seed;
}

// Googletest builds a new fixture for each test, so revisions, published releases and spent faults
// do not carry over. Member order matters: accounts is initialised by open(), which reads temp,
// service and keychain, so it must be declared after them. It is also destroyed before them, while
// the service still exists.
struct Service : testing::Test {
    vantoria_test::TempDir temp;
    DevService service{[] {
        vantoria_devservice::Options options;
        options.seed = service_seed();
        return options;
    }()};
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    LocalAccounts accounts = open();

    LocalAccounts open() {
        return MUST(vantoria_desktop::accounts::open(
            temp / "data", vantoria_devservice::client_settings(service, keychain)));
    }

    // Turns a result into one comparable string. A call that unexpectedly succeeds yields
    // "accepted", so the mistake shows up in the failed comparison.
    std::string refusal(const vantoria_core::Result<void>& result) {
        return result ? "accepted" : result.error().text();
    }
    // Sends an operation through the client of the logged-in accounts object and unwraps the
    // reply. Tests that expect a refusal use the free function directly, because they need the
    // error itself.
    Json call(const std::string& path, Json fields) {
        return MUST(vantoria_desktop::accounts::call(accounts.client, path, std::move(fields)));
    }
};

TEST_F(Service, RefusalsAreRowsOfTheTranslationTable) {
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/tools/translations/translations.json");
    Json table = Json::parse(in);
    std::vector<std::string> texts = {
        refusal(accounts.login("ana@example.com", "errada", false)),
        refusal(accounts.reset_confirm("no-such-token", "nova-senha-longa", "nova-senha-longa")),
    };
    MUST(accounts.login("bruno@example.com", "senha-bruno", false));
    // A wrong code must not use up the challenge: the right code is accepted straight after it.
    texts.push_back(refusal(accounts.verify("000000")));
    MUST(accounts.verify("246810"));
    // The two new passwords match here, so a mismatch cannot be the reason for the refusal. The
    // next call has the right current password and differing new ones.
    texts.push_back(refusal(accounts.change_password("errada", "a", "a")));
    texts.push_back(refusal(accounts.change_password("senha-bruno", "a", "b")));
    auto taken = accounts.email_request("ana@example.com", "senha-bruno");
    texts.push_back(taken ? "accepted" : taken.error().text());
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // The lookup is by key, so each refusal has to equal a key of the table exactly; a
        // reworded text in the service fails here until the table has it too.
        EXPECT_TRUE(table.contains(text));
    }
}

TEST_F(Service, AnEmailCodeCarriesItsExpiryAndItsResendTime) {
    MUST(accounts.login("bruno@example.com", "senha-bruno", false));
    auto challenge = accounts.challenge();
    ASSERT_TRUE(challenge);
    // Taken after the login, so the clock may have moved on since the code was issued but not the
    // other way. With a lifetime of 600 seconds, a login that took 3 seconds leaves an expiry of
    // now + 597, inside the window of 590 to 600. The resend time has the same ten seconds of
    // slack below 30.
    long long now = static_cast<long long>(std::time(nullptr));
    EXPECT_GE((*challenge)["expires"].get<long long>(), now + 590);
    EXPECT_LE((*challenge)["expires"].get<long long>(), now + 600);
    EXPECT_GE((*challenge)["resendAt"].get<long long>(), now + 20);
    EXPECT_LE((*challenge)["resendAt"].get<long long>(), now + 30);
}

TEST_F(Service, TheProfileLoadsWithTheSessionAndIsSavedOverItsRevision) {
    MUST(accounts.login("ana@example.com", "senha-ana", false));
    EXPECT_EQ(call("session", Json::object())["profile"]["revision"], 1);
    // The revision sent is the one the profile was loaded with. The save stores the CPF as bare
    // digits, 111.444.777-35 becoming 11144477735, and raises the revision from 1 to 2.
    Json saved = call("profile", {{"name", "Ana Souza"},
                                  {"birth_date", "1990-04-12"},
                                  {"cpf", "111.444.777-35"},
                                  {"revision", 1}});
    EXPECT_EQ(saved["profile"], (Json{{"name", "Ana Souza"},
                                      {"birth_date", "1990-04-12"},
                                      {"cpf", "11144477735"},
                                      {"revision", 2}}));
    EXPECT_EQ(call("session", Json::object())["profile"]["revision"], 2);
    // Revision 1 is now behind the stored 2, so this save is refused instead of overwriting the
    // newer name.
    auto stale = vantoria_desktop::accounts::call(accounts.client, "profile",
                                                  {{"name", "Outra"}, {"revision", 1}});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), "Não foi possível concluir a operação no servidor.");
}

// A CPF names one customer: another's is refused and nothing is saved; one's own saves again.
TEST_F(Service, ACpfThatAnotherCustomerHasIsRefused) {
    MUST(accounts.login("ana@example.com", "senha-ana", false));
    // This is Bruno's seeded number written with punctuation, so the clash is found only if both
    // are compared as digits.
    auto taken = vantoria_desktop::accounts::call(accounts.client, "profile",
                                                  {{"cpf", "529.982.247-25"}, {"revision", 1}});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "CPF já cadastrado para outro cliente.");
    EXPECT_EQ(call("session", Json::object())["profile"]["revision"], 1);
    EXPECT_EQ(call("session", Json::object())["profile"]["cpf"], "");

    MUST(accounts.logout());
    MUST(accounts.login("bruno@example.com", "senha-bruno", false));
    MUST(accounts.verify("246810"));
    // The search for a clash must leave out the customer's own record, or nobody with a CPF could
    // save again. The birth date is left out of the request, and the save still goes through.
    Json own =
        call("profile", {{"name", "Bruno Lima Filho"}, {"cpf", "52998224725"}, {"revision", 1}});
    EXPECT_EQ(own["profile"]["cpf"], "52998224725");
    EXPECT_EQ(own["profile"]["revision"], 2);
}

TEST(Profile, SavedFieldsAreChecked) {
    // An empty refusal means the save must succeed; otherwise it is the exact text expected back.
    struct Case {
        Json fields;
        std::string refusal;
    };
    // Each case runs against a stored revision of 3, so only the cases with revision 2 or none
    // test the revision itself. For 529982247 the weighted sum is 295, remainder 9 by 11, giving
    // 2; the second sum is 347, remainder 6, giving 5. So -25 is right, -15 breaks the first digit
    // and -24 the second. For 000000006 the first sum is 12, remainder 1, giving 10, which is
    // written 0.
    const Case cases[] = {
        {{{"cpf", "52998224725"}, {"revision", 3}}, ""},
        {{{"cpf", "5299822472"}, {"revision", 3}}, "CPF inválido. Informe os 11 dígitos."},
        {{{"cpf", "529.982.247-2a"}, {"revision", 3}}, "CPF inválido. Informe os 11 dígitos."},
        // Both check digits must follow from the nine before them, and one repeated digit is
        // no one's CPF.
        {{{"cpf", "123.456.789-09"}, {"revision", 3}}, ""},
        {{{"cpf", "123.456.789-00"}, {"revision", 3}}, "CPF inválido."},
        {{{"cpf", "529.982.247-15"}, {"revision", 3}}, "CPF inválido."},
        {{{"cpf", "529.982.247-24"}, {"revision", 3}}, "CPF inválido."},
        {{{"cpf", "111.111.111-11"}, {"revision", 3}}, "CPF inválido."},
        {{{"cpf", "00000000000"}, {"revision", 3}}, "CPF inválido."},
        // A check digit of 10 counts as 0.
        {{{"cpf", "000.000.006-04"}, {"revision", 3}}, ""},
        {{{"cpf", "000.000.006-14"}, {"revision", 3}}, "CPF inválido."},
        {{{"birth_date", "2000-02-29"}, {"revision", 3}}, ""},
        {{{"birth_date", "2001-02-29"}, {"revision", 3}}, "Data de nascimento inválida."},
        {{{"birth_date", "12/04/1990"}, {"revision", 3}}, "Data de nascimento inválida."},
        {{{"birth_date", "2999-01-01"}, {"revision", 3}}, "Data de nascimento inválida."},
        {{{"name", "Ana"}, {"revision", 2}}, "Não foi possível concluir a operação no servidor."},
        {{{"name", "Ana"}}, "Não foi possível concluir a operação no servidor."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // Rebuilt for each case because save_profile changes its argument in place, and an
        // accepted save would leave revision 4 behind for the next one.
        Json profile = {{"name", "A"}, {"birth_date", ""}, {"cpf", ""}, {"revision", 3}};
        Json before = profile;
        EXPECT_EQ(vantoria_devservice::save_profile(profile, c.fields), c.refusal);
        // A refusal must leave the whole profile as it was, not just its revision, so no field may
        // be written before all checks pass.
        if (c.refusal.empty())
            EXPECT_EQ(profile["revision"], 4);
        else
            EXPECT_EQ(profile, before);
    }
}

// The catalogue lists each library's newest release from the start, so the state a client takes
// with the first installation already offers the update that the installation's completion
// publishes; an entry without a library lists none.
TEST_F(Service, ACompletedInstallationPublishesTheNextReleaseThatTheCatalogueLists) {
    MUST(accounts.login("ana@example.com", "senha-ana", false));
    auto listed = [&] {
        std::vector<Json> releases;
        // The reply is kept in a variable because the loop walks a reference into it; looping over
        // the call's result directly could leave that reference pointing into a destroyed
        // temporary.
        const Json reply = call("session", Json::object());
        for (const Json& entry : reply["catalog"])
            releases.push_back(entry.value("releases", Json()));
        return releases;
    };
    auto release = [](const char* id) { return Json{{"instruments", id}, {"samples", id}}; };
    // Product 101 is listed with m-101-2 although its manifest still gives m-101-1. Product 103
    // has no "releases" field, so listed() yields a null value for it.
    const std::vector<Json> catalogue = {release("m-101-2"), release("m-102-1"), Json()};
    EXPECT_EQ(listed(), catalogue);
    EXPECT_EQ(service.manifest(101, "i")["id"], "m-101-1");
    // Completing product 102 must not advance product 101; only the completion of 101 itself does.
    call("installation-complete", {{"installation", "i"}, {"product", 102}});
    EXPECT_EQ(service.manifest(101, "i")["id"], "m-101-1");
    call("installation-complete", {{"installation", "i"}, {"product", 101}});
    EXPECT_EQ(service.manifest(101, "i")["id"], "m-101-2");
    EXPECT_EQ(service.manifest(101, "i")["releases"], release("m-101-2"));
    // With no later release left, completing again keeps m-101-2 in place.
    call("installation-complete", {{"installation", "i"}, {"product", 101}});
    EXPECT_EQ(service.manifest(101, "i")["id"], "m-101-2");
    EXPECT_EQ(listed(), catalogue);
}

TEST_F(Service, AFaultOfTheSeedFailsItsProductsBlockOnce) {
    MUST(accounts.login("ana@example.com", "senha-ana", false));
    // Asks for the first block of file 0, the file the seeded fault names, and reduces the reply
    // to "block" or the refusal's text.
    auto block = [&](uint64_t product) {
        auto reply = accounts.client.exchange({{"op", "chunk"},
                                               {"encoding", "binary"},
                                               {"product", product},
                                               {"installation", "i"},
                                               {"file", 0},
                                               {"offset", 0}},
                                              true);
        return reply ? std::string("block") : reply.error().text();
    };
    EXPECT_EQ(block(101), "block");
    // The first request for 102 meets the fault and spends it, so the identical request after it
    // gets its block, as a client's retry would.
    EXPECT_EQ(block(102), "Transferência interrompida. Tente continuar a instalação.");
    EXPECT_EQ(block(102), "block");
}

TEST(ServicePort, ATakenPortIsRefusedWithItsNumber) {
    // Stays alive for the whole test, so its port is still held when the second service asks for
    // it. Reading the number from port() avoids fixing one in the test.
    DevService first{vantoria_devservice::Options{}};
    vantoria_devservice::Options options;
    options.port = first.port();
    try {
        DevService second{std::move(options)};
        // Reached only if the second constructor did not throw, which means the port was shared or
        // silently replaced.
        ADD_FAILURE() << "a second service started on port " << first.port();
    } catch (const std::exception& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "address in use: 127.0.0.1:" + std::to_string(first.port()));
    }
}

}  // namespace
