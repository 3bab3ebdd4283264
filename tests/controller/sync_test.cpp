// Synchronisation with the development service and the account state the page is shown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "tests/controller/account_fixture.hpp"
#include "tests/support/controller/fakes.hpp"

using namespace vantoria_desktop;
using vantoria_devservice::Fault;
using vantoria_test::AppFixture;
using vantoria_test::Json;

namespace {

// Scripts replies for the session request into the development service and checks what sync and
// auth_state make of them. Tests of sync start signed in and share one fake of Kontakt's records,
// so a test can choose which folders are registered and see which names were looked up. They then
// compare the App's catalogue and owned list, the account's installed list and the JSON state
// files. The sign-in tests build a new App per case, because a refusal ends the sign-in, and also
// check the event sent to the page and the keychain. A fault has to be scripted before the call
// meant to meet it.
Fault session_reply(Json body, int status = 200) {
    Fault fault;
    fault.op = "api";
    fault.path = "session";
    fault.status = status;
    fault.body = body.dump();
    return fault;
}

// Kontakt's records as a test sets them: the libraries registered by folder name, and every name
// looked for.
controller::Services looking_in(const std::shared_ptr<vantoria_test::FakeRecords>& records) {
    // Only the records are replaced; the other services stay the defaults. The caller keeps the
    // same shared pointer, so it can change the registered folders between syncs.
    controller::Services services = controller::default_services();
    services.records = records;
    return services;
}

// Member order matters: records is created first because the initializer of f passes it on, and
// app refers into f, so it comes last.
struct SyncTest : testing::Test {
    std::shared_ptr<vantoria_test::FakeRecords> records =
        std::make_shared<vantoria_test::FakeRecords>(std::make_shared<vantoria_test::Journal>());
    AppFixture f{vantoria_devservice::test_seed(), looking_in(records)};
    controller::App& app = *f.app;

    // account_installed() dereferences the client's account, so each test needs this sign-in
    // first.
    void SetUp() override { f.login(); }
    // The installed list of the account the client holds. It is kept apart from
    // installations.json, which maps products to folders, so tests check both.
    std::vector<uint32_t> account_installed() const {
        return controller::ids(app.client().account()->at("installed"));
    }
};

}  // namespace

TEST_F(SyncTest, TakesOverTheCatalogueAndTheOwnedProducts) {
    // An entry the service does not send, so the comparison below can only hold if sync replaced
    // the catalogue.
    app.catalog() = Json::parse(R"([{"id":1}])");
    Json reply = MUST(app.sync());
    EXPECT_EQ(reply["owned"], Json::parse("[101,102]"));
    EXPECT_EQ(app.catalog(), Json::parse(R"([{"folder":"Cordas","id":101,"name":"Cordas"}])"));
    EXPECT_EQ(app.owned(), (std::vector<uint32_t>{101, 102}));

    // The cases run in order on one App. app.catalog() is read while the array is built, so the
    // "unchanged" rows expect the Cordas catalogue of the first sync. They have to come before the
    // row that empties it.
    struct Case {
        const char* name;
        Json reply;
        Json catalog;
        std::vector<uint32_t> owned;
    } cases[] = {
        {"no catalogue: unchanged", {{"owned", {102}}}, app.catalog(), {102}},
        {"a catalogue that is no array: unchanged",
         {{"catalog", {{"id", 5}}}, {"owned", {101}}},
         app.catalog(),
         {101}},
        {"an empty catalogue empties it",
         {{"catalog", Json::array()}, {"owned", {101}}},
         Json::array(),
         {101}},
        {"owned not an array: none",
         {{"catalog", Json::array()}, {"owned", "101"}},
         Json::array(),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.service.script(session_reply(c.reply));
        // sync hands back the reply as it came, even where the App did not use a part of it, such
        // as a catalogue that is an object.
        EXPECT_EQ(MUST(app.sync()), c.reply);
        EXPECT_EQ(app.catalog(), c.catalog);
        EXPECT_EQ(app.owned(), c.owned);
    }
}

TEST_F(SyncTest, RecordsOwnedLibrariesFoundRegisteredOnThisComputer) {
    const std::string found = f.temp / "Found";
    ASSERT_EQ(::mkdir(found.c_str(), 0755), 0);
    vantoria_test::write_file(found + "/Cordas.nicnt", "NICNT");
    // Sopros is registered too, so a lookup for the pending 102 would show up in the names asked.
    records->registered = {{"Cordas", found}, {"Sopros", f.temp / "Sopros"}};
    // 103 is in the catalogue with a folder name but is not owned, so Metais must not be looked up
    // either. That leaves 101 as the one product to search for.
    f.service.script(session_reply(Json::parse(R"({
        "catalog": [{"id":101,"folder":"Cordas"},{"id":102,"folder":"Sopros"},
                    {"id":103,"folder":"Metais"},{"id":104},{"id":105,"folder":7}],
        "owned": [101,102,104,105,106]})")));
    f.write("activation-pending.json", "[102]");
    MUST(app.sync());
    // 102 is pending, 104 and 105 have no folder name, 106 is not in the catalogue.
    EXPECT_EQ(records->asked, std::vector<std::string>{"Cordas"});
    // A found library goes both into the file and into the account's installed list.
    EXPECT_EQ(f.read("installations.json"), (Json{{"101", found}}).dump());
    EXPECT_EQ(account_installed(), std::vector<uint32_t>{101});
}

TEST_F(SyncTest, InstalledLibrariesWithTheirFolderAreNotSearchedAgain) {
    const std::string present = f.temp / "Present";
    const std::string elsewhere = f.temp / "Elsewhere";
    ASSERT_EQ(::mkdir(present.c_str(), 0755), 0);
    vantoria_test::write_file(present + "/Cordas.nicnt", "NICNT");
    // Starts with 101 recorded at a folder that exists and holds its NICNT, and with 101 in the
    // account's installed list.
    MUST(app.account_root().remember(101, present));
    MUST(app.accounts().update({101}, {101}));
    // Kontakt's records name another folder, so a needless search would be visible in the names
    // asked and could move the record.
    records->registered = {{"Cordas", elsewhere}};
    MUST(app.sync());
    EXPECT_TRUE(records->asked.empty());

    // Its folder is gone: searched again, but a place that does not exist is never recorded.
    std::filesystem::remove_all(present);
    MUST(app.sync());
    // asked grows over the whole test, so a single entry after two syncs means the first looked
    // nothing up and the second looked once.
    EXPECT_EQ(records->asked, std::vector<std::string>{"Cordas"});
    // The old path stays recorded although the folder is gone; a search without a usable result
    // does not erase it.
    EXPECT_EQ(MUST(app.account_root().locations())["101"], present);
    EXPECT_EQ(account_installed(), std::vector<uint32_t>{101});

    // Found in a folder that holds another library, or none: not recorded.
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    // The registered folder now exists but is empty. The next sync meets it with a NICNT of
    // another name.
    MUST(app.sync());
    vantoria_test::write_file(elsewhere + "/Metais.nicnt", "NICNT");
    MUST(app.sync());
    EXPECT_EQ(MUST(app.account_root().locations())["101"], present);

    // Found in a folder that holds it: recorded anew.
    std::filesystem::rename(elsewhere + "/Metais.nicnt", elsewhere + "/Cordas.nicnt");
    // Only the file's name changed since the last sync, from Metais to Cordas, the catalogue's
    // folder name for 101. The name is thus what ties the folder to the product.
    MUST(app.sync());
    EXPECT_EQ(MUST(app.account_root().locations())["101"], elsewhere);

    // Gone again, and not found, or found only through a link: the list and the record stay.
    std::filesystem::remove_all(elsewhere);
    const std::string real = f.temp / "Real", linked = f.temp / "Link";
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(real.c_str(), linked.c_str()), 0);
    // The empty map stands for a Kontakt that knows no such library; the second names the link as
    // the library's folder. In both rounds the recorded folder is already deleted, so 101 is
    // searched for again.
    for (const auto& folders : {std::map<std::string, std::string>{},
                                std::map<std::string, std::string>{{"Cordas", linked}}}) {
        records->registered = folders;
        MUST(app.sync());
        EXPECT_EQ(account_installed(), std::vector<uint32_t>{101});
        EXPECT_EQ(MUST(app.account_root().locations())["101"], elsewhere);
    }
}

TEST_F(SyncTest, AnUnfinishedInstallationIsNeverSearchedFor) {
    records->registered = {{"Cordas", f.temp / "Found"}};
    // The file name carries the product number. While it is there, 101 is left out of the search
    // although Kontakt has a folder registered for it.
    f.write("installation-job-101.json", R"({"copied":true})");
    MUST(app.sync());
    EXPECT_TRUE(records->asked.empty());
    EXPECT_EQ(MUST(app.account_root().locations()), Json::object());
}

TEST_F(SyncTest, FailuresOfTheRequestAndOfTheStateFiles) {
    f.service.script(session_reply({{"error", "Sessão encerrada."}}, 403));
    // The error text in the service's reply is passed on unchanged.
    EXPECT_EQ(app.sync().error().text(), "Sessão encerrada.");
    // An unclosed array, so the file cannot be parsed. The next sync has no scripted fault, so the
    // request itself succeeds and the failure comes from the file, whose path ends the message.
    f.write("installations.json", "[");
    // Emptied so that the size of 1 checked at the end can only come from the second sync.
    app.catalog() = Json::array();
    EXPECT_EQ(app.sync().error().text(),
              "Histórico local inválido. (" + f.account_folder() + "/installations.json)");
    // The catalogue was taken over before the state files were read.
    EXPECT_EQ(app.catalog().size(), 1u);
}

namespace {

// The events the App sent since the last call, compact.
std::vector<std::string> drain(AppFixture& f) {
    std::vector<std::string> events;
    // A null event means that nothing is waiting, which ends the loop.
    for (Json event = f.next_event(); !event.is_null(); event = f.next_event())
        events.push_back(event.dump());
    return events;
}

}  // namespace

TEST(AuthState, SignsOutOnlyWhenTheServiceRefusesTheSession) {
    // The text expected whenever no usable answer arrived: time-outs, a cut body, a gateway page
    // and a failed resend.
    constexpr const char* unreachable =
        "Não foi possível conectar ao servidor central. Verifique sua conexão e tente novamente.";
    // The session's reply as the fault script sends it instead of the service's.
    auto scripted = [](auto change) {
        // change is captured by value because the returned function runs in the loop below, long
        // after scripted has returned.
        return [change](AppFixture& f) {
            // The body is 16 bytes, {"account":null}, so the case that declares 4096 ends before
            // the promised length.
            Fault fault = session_reply({{"account", nullptr}});
            change(fault);
            f.service.script(fault);
        };
    };
    // A null message means that auth_state succeeds. Otherwise the message is matched as a prefix,
    // since the state-file error goes on with a path that differs per run.
    struct Case {
        const char* name;
        std::function<void(AppFixture&)> fault;
        const char* message;
        bool signed_in_after;
    } cases[] = {
        {"refused",
         [](AppFixture& f) {
             f.service.script(session_reply({{"error", "Conta bloqueada."}}, 403));
         },
         "Conta bloqueada.", false},
        {"no reply in time",
         [](AppFixture& f) {
             Fault stall;
             stall.op = "api";
             stall.path = "session";
             // The test keeps no handle to this event and never sets it, so the client's own
             // time-out ends the wait.
             stall.head_released = std::make_shared<vantoria_test::Event>();
             f.service.script(stall);
         },
         unreachable, true},
        {"the body stalls past the time-out", scripted([](Fault& fault) {
             fault.body_released = std::make_shared<vantoria_test::Event>();
         }),
         unreachable, true},
        {"the body is cut", scripted([](Fault& fault) { fault.declared_length = 4096; }),
         unreachable, true},
        {"a gateway's error page", scripted([](Fault& fault) {
             // An HTML page with a 502 counts as no answer from the service, so unlike the 403
             // with an error text it leaves the sign-in alone.
             fault.status = 502;
             fault.content_type = "text/html";
             fault.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
         }),
         unreachable, true},
        {"state files unreadable", [](AppFixture& f) { f.write("installations.json", "{"); },
         "Histórico local inválido. (", true},
        // Taken, then the connection closed before the reply: sent again signed afresh, once.
        {"dropped before the reply",
         [](AppFixture& f) { f.service.script(vantoria_devservice::dropped_before_reply("api")); },
         nullptr, true},
        {"dropped again after the resend",
         [](AppFixture& f) {
             // One fault for the first attempt and one for the resend. There is no third attempt,
             // so the call fails.
             f.service.script(vantoria_devservice::dropped_before_reply("api"));
             f.service.script(vantoria_devservice::dropped_before_reply("api"));
         },
         unreachable, true},
        {"the resend's envelope refused after the cut",
         [](AppFixture& f) {
             // The 401 answers the resend, not a first attempt, so it is reported as a lost
             // connection and does not end the sign-in.
             f.service.script(vantoria_devservice::dropped_before_reply("api"));
             f.service.script(
                 session_reply({{"error", "Requisição inválida ou origem indisponível."}}, 401));
         },
         unreachable, true},
        // A busy, throttled or unavailable service keeps the sign-in and says so.
        {"busy", [](AppFixture& f) { f.service.script(vantoria_devservice::busy("api")); },
         "Servidor ocupado. Tente novamente em instantes.", true},
        {"throttled",
         [](AppFixture& f) { f.service.script(vantoria_devservice::throttled("api")); },
         "Muitas tentativas. Aguarde um minuto.", true},
        {"unavailable without words",
         [](AppFixture& f) { f.service.script(session_reply(Json::object(), 503)); },
         "O servidor central está indisponível no momento.", true},
        {"down for maintenance",
         [](AppFixture& f) {
             // A body without an error text gets the same general message as the empty object
             // above.
             f.service.script(session_reply({{"status", "maintenance"}}, 503));
         },
         "O servidor central está indisponível no momento.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session request that stalls waits out a time-out far above a healthy reply.
        AppFixture f(vantoria_devservice::test_seed(), controller::default_services(),
                     std::chrono::seconds(5));
        // Signs in with the sign-in saved, so that there is a keychain item to be kept or deleted.
        MUST(f.app->accounts().login("ana@example.com", "senha-ana", true));
        // Scripted after the login, so that the login's own requests are answered normally.
        c.fault(f);
        auto outcome = f.app->auth_state();
        if (c.message) {
            ASSERT_FALSE(outcome);
            EXPECT_TRUE(outcome.error().text().starts_with(c.message)) << outcome.error().text();
        } else {
            EXPECT_TRUE(outcome) << outcome.error().text();
        }
        auto events = drain(f);
        // One state event is sent whether the call succeeds or fails, so the page learns the
        // sign-in state either way.
        ASSERT_EQ(events.size(), 1u);
        Json state = Json::parse(events[0]);
        EXPECT_EQ(state["type"], "state");
        EXPECT_EQ(state["state"]["authenticated"], c.signed_in_after);
        EXPECT_EQ(f.app->accounts().signed_in.has_value(), c.signed_in_after);
        // The saved sign-in goes with the sign-in, and only with it.
        EXPECT_EQ(
            f.keychain->items().contains({"com.quellhaven.vantoria", f.root + "/central-session"}),
            c.signed_in_after);
    }
}
