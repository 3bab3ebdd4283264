// The "uninstall" command through the real dispatcher and controller thread.
#include <cstring>

#include "desktop/src/activation/authorization.hpp"
#include "tests/controller/uninstall_fixture.hpp"

using namespace vantoria_desktop;
using vantoria_test::Json;
using vantoria_test::read_file;
using vantoria_test::write_file;

namespace {

// Posts the uninstall command as the page would, answers its questions and compares three things:
// the events sent back, the calls the fakes wrote down in order, and the account's state files.
// Each test starts signed in, with a real library folder recorded for product 101. The full run is
// check, optional Trash, system records, user records and artwork, and the installation is
// forgotten only at the end. Tests for failures and retries take the expected calls of a full run
// and cut or edit them.
constexpr const char* identifier = "3f0c6a52-9d1e-4b7a-8c2f-6e5d4c3b2a19";

// The base SetUp has to run first: it signs in and turns library into its canonical path, which is
// then recorded. 102 points to another place and should outlast the removal of 101. With absent
// false the system-wide records still exist, so the privileged step is needed.
struct Uninstall : vantoria_test::RemovalPage {
    void SetUp() override {
        RemovalPage::SetUp();
        record({{"101", library}, {"102", "/elsewhere/Lib"}});
        write_file(account_file("installation-ids.json"), Json{{"101", identifier}}.dump());
        records->absent = false;
    }
    // The page answers the uninstall question with `reply` and any other question with
    // "Fechar e continuar".
    void answer_with(Json reply) {
        // reply is captured by value because main keeps the function and calls it after
        // answer_with has returned. The other question that comes up in these tests is whether
        // Kontakt may be closed.
        main->answer = [reply](const Json& event) -> std::optional<Json> {
            if (event["type"] == "confirmUninstall") return reply;
            return vantoria_test::choice_labelled(event, "Fechar e continuar");
        };
    }
    std::vector<Json> uninstall(uint32_t id = 101) {
        // run clears calls first, so what is compared afterwards belongs to this command alone.
        return run({{"action", "uninstall"}, {"id", id}});
    }
    // The calls of a run from the check of the artwork's records onwards, as the fakes write them.
    // name is the one in the NICNT, which need not be in the catalogue: 103 has no text name there
    // but is looked up as "Outra". The check comes before the Trash, so a refusal leaves the
    // folder in place.
    std::vector<std::string> steps(bool trash, const std::string& folder, uint32_t id = 101,
                                   const std::string& name = "Cordas") const {
        const std::string artwork = root + "/modern-browser";
        const std::string product = std::to_string(id);
        std::vector<std::string> expected = {"check_removal " + folder + " " + product + " " +
                                             artwork};
        if (trash) expected.push_back("trash " + folder);
        for (const std::string& step :
             {"records_absent " + name, "apply unregister " + folder,
              "unregister_user " + folder + " " + home,
              "uninstall_artwork " + folder + " " + product + " " + home + " " + artwork})
            expected.push_back(step);
        return expected;
    }
    // The usual run for 101 with no Kontakt running. With the Trash it has seven calls:
    // ensure_idle, check_removal, trash, records_absent, apply, unregister_user and
    // uninstall_artwork. The table of failing steps counts on this order.
    std::vector<std::string> steps(bool trash) const {
        auto expected = steps(trash, library);
        expected.insert(expected.begin(), "ensure_idle");
        return expected;
    }
};

// The error the page gets for an uninstall. kind is "cancelled" when the run was called off and
// "message" otherwise.
Json error_event(const std::string& message, const char* kind = "message") {
    return vantoria_test::failure_event("error", "uninstall", message, kind);
}

}  // namespace

TEST_F(Uninstall, RemovesTheRecordsAndTheArtworkTrashesTheFolderAndForgetsTheInstallation) {
    answer_with({{"confirmed", true}, {"moveToTrash", true}});
    auto events = uninstall();
    // The state is sent before "uninstalled", so the page already has the new paths when it learns
    // of the end.
    ASSERT_EQ(types(events), (std::vector<std::string>{"progress", "confirmUninstall", "progress",
                                                       "state", "uninstalled"}));
    EXPECT_EQ(events[1]["title"], "Desinstalar biblioteca?");
    EXPECT_EQ(events[1]["description"],
              "Deseja desinstalar Cordas? Sua compra continuará na conta.\n\nMarque a opção "
              "abaixo para enviar a pasta à Lixeira. Desmarcada, a pasta será mantida no disco. "
              "Se a Lixeira não comportar a pasta, o sistema pedirá confirmação antes de excluir "
              "permanentemente.\n\n" +
                  library);
    EXPECT_EQ(vantoria_test::labels(events[1]),
              (std::vector<std::string>{"Desinstalar", "Cancelar"}));
    EXPECT_EQ(events[2], Json::parse(R"({"id":101,"message":"Desinstalando biblioteca",
                                         "percent":98,"phase":"registration","type":"progress"})"));
    EXPECT_EQ(events[4], Json::parse(R"({"id":101,"type":"uninstalled"})"));
    // The folder is in the Trash before the privileged step runs, so the name, HU and JDX checked
    // below must have been read from the NICNT earlier.
    EXPECT_EQ(calls, steps(true));

    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.product, 101u);
    // The identifier comes from installation-ids.json. The content version below comes from the
    // catalogue, since the NICNT written by the fixture holds none.
    EXPECT_EQ(request.installation, std::optional<std::string>(identifier));
    const auto& registration = request.registration.value();
    EXPECT_EQ(registration.name, "Cordas");
    EXPECT_EQ(registration.hu, "ABC");
    EXPECT_EQ(registration.jdx, "xyz");
    EXPECT_EQ(registration.contentVersion, "1.2.0");

    EXPECT_FALSE(vantoria_test::present(library));
    EXPECT_TRUE(vantoria_test::present(trash_folder + "/Cordas/Library.nicnt"));
    // Only the entry of 101 is taken out. The identifiers file held nothing else and is left as an
    // empty object, not deleted.
    EXPECT_EQ(recorded(), Json::parse(R"({"102":"/elsewhere/Lib"})"));
    EXPECT_EQ(read_file(account_file("installation-ids.json")), "{}");
    const Json& state = events[3]["state"];
    EXPECT_EQ(state["installationPaths"], recorded());
    EXPECT_EQ(state["installed"], Json::array());
    EXPECT_EQ(state["missing"], Json::array());
    // Uninstalling does not touch ownership: 101 is still listed as owned.
    EXPECT_EQ(state["owned"], Json::parse("[101,102,103]"));
}

TEST_F(Uninstall, WithoutTheTrashChoiceTheFolderStaysAndIsNoLongerRecorded) {
    // Product 103 has no text name and no version; Kontakt 8 runs and is closed first.
    std::string other = temp / "Libraries/Outra";
    vantoria_test::make_library(other, vantoria_test::nicnt("Outra"));
    // Replaces the file written by SetUp, so 103 is the only recorded library and the record is
    // empty at the end.
    record({{"103", other}});
    hosts->running = {"Kontakt 8"};
    // The question can also be confirmed with the choice "uninstall". moveToTrash has to be the
    // boolean true, so the text "yes" leaves the folder on disk.
    answer_with({{"choice", "uninstall"}, {"moveToTrash", "yes"}});
    auto events = uninstall(103);
    ASSERT_EQ(types(events),
              (std::vector<std::string>{"progress", "confirmUninstall", "confirmChoice", "progress",
                                        "state", "uninstalled"}));
    EXPECT_TRUE(events[1]["description"].get<std::string>().starts_with(
        "Deseja desinstalar esta biblioteca? Sua compra"));
    EXPECT_EQ(events[2]["title"], "Fechar Kontakt?");
    EXPECT_EQ(events[2]["description"],
              "Salve seu trabalho. Para concluir a desinstalação é necessário fechar o Kontakt 7 "
              "e 8.");
    // This form of steps leaves out ensure_idle, so both calls are put in front here: Kontakt is
    // closed first and then checked to be idle.
    auto expected = steps(false, other, 103, "Outra");
    expected.insert(expected.begin(), {"close_kontakt", "ensure_idle"});
    EXPECT_EQ(calls, expected);
    // 1.0.0 is used when the catalogue entry has no version. There is no identifier, because the
    // identifiers file lists 101 alone.
    EXPECT_EQ(requests.at(0).registration->contentVersion, "1.0.0");
    EXPECT_EQ(requests.at(0).installation, std::nullopt);
    EXPECT_TRUE(vantoria_test::present(other + "/Library.nicnt"));
    EXPECT_EQ(recorded(), Json::object());
}

TEST_F(Uninstall, RefusalsBeforeTheQuestionAskNothingAndChangeNothing) {
    // Confirms in advance, so a question asked by mistake would lead to a real removal and be
    // noticed.
    answer_with({{"confirmed", true}, {"moveToTrash", true}});
    std::string gone = temp / "Libraries/Gone";
    // Each row fails for its own reason: 104 is not owned, 102 is owned but not in the catalogue,
    // 103 has no recorded folder, and 101 is recorded first at a folder that does not exist and
    // then at /usr, which is refused as a location.
    struct Case {
        uint32_t id;
        Json recorded;
        std::string message;
        std::optional<Json> failure = std::nullopt;  // else a plain message
    } cases[] = {
        {104, {{"104", library}}, "Produto indisponível."},
        {102, {{"102", library}}, "Biblioteca não encontrada."},
        {103, Json::object(), "Local da instalação não registrado."},
        {101,
         {{"101", gone}},
         vantoria_core::os_error_text(ENOENT) + " (" + gone + ")",
         vantoria_test::os_failure(ENOENT, gone)},
        {101, {{"101", "/usr"}}, "Local da instalação inválido."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        record(c.recorded);
        auto events = uninstall(c.id);
        ASSERT_EQ(types(events), (std::vector<std::string>{"progress", "state", "error"}));
        Json expected = error_event(c.message);
        // A system error carries its details in a separate field besides the text; the other
        // refusals have the text alone.
        if (c.failure) expected["failure"] = *c.failure;
        EXPECT_EQ(events[2], expected);
        EXPECT_EQ(calls, std::vector<std::string>{});
        EXPECT_EQ(recorded(), c.recorded);
    }
}

TEST_F(Uninstall, AnyAnswerButAConfirmationIsACancelAndChangesNothing) {
    // The button's label "Desinstalar" is not the value "uninstall", and the text "true" is not
    // the boolean. Both therefore cancel, even with moveToTrash set.
    for (Json reply : {Json{{"choice", "cancel"}}, Json{{"choice", "Desinstalar"}},
                       Json{{"confirmed", false}, {"moveToTrash", true}},
                       Json{{"confirmed", "true"}, {"moveToTrash", true}}}) {
        SCOPED_TRACE(reply.dump());
        answer_with(reply);
        auto events = uninstall();
        // A cancelled question ends the run with "cancelled", without a new state or an error.
        EXPECT_EQ(types(events),
                  (std::vector<std::string>{"progress", "confirmUninstall", "cancelled"}));
        EXPECT_EQ(calls, std::vector<std::string>{});
        EXPECT_TRUE(vantoria_test::present(library + "/Library.nicnt"));
        EXPECT_EQ(recorded()["101"], library);
    }
}

TEST_F(Uninstall, ARefusedAdministratorPromptStopsBeforeKontaktIsAsked) {
    rx_release_authorization();
    // The elevation double gives this answer to the administrator prompt, and the run ends with
    // the message that the authorization was cancelled.
    elevation->answers = {-60006};
    // Kontakt is running so that a wrong order would show, either as a confirmChoice event or as a
    // close_kontakt call.
    hosts->running = {"Kontakt 7"};
    answer_with({{"confirmed", true}, {"moveToTrash", true}});
    auto events = uninstall();
    ASSERT_EQ(types(events),
              (std::vector<std::string>{"progress", "confirmUninstall", "state", "error"}));
    EXPECT_EQ(events[3], error_event("Autorização administrativa cancelada."));
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_TRUE(vantoria_test::present(library));
}

TEST_F(Uninstall, AFailingStepEndsTheRunAndKeepsWhatTheStepsBeforeItDid) {
    const std::string refused =
        "Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, entre "
        "em contato com o suporte. Código: VT-201-305. VT-D1-100-000-001";
    // failing is the key under which the fakes look up a failure, apart from "nicnt" and
    // "close_kontakt", which the loop sets up itself. steps includes the failing call, because the
    // fakes write a call down before they fail: 3 means ensure_idle, check_removal and trash. From
    // 4 on the folder has already been moved.
    struct Case {
        const char* name;
        std::string failing;  // the service that fails, or what else goes wrong
        std::string message;
        size_t steps;  // how many of the steps ran
        bool trashed;
        const char* kind = "message";
    } cases[] = {
        {"no NICNT", "nicnt",
         "A pasta registrada não é a pasta desta biblioteca. Clique em “Apontar local correto” e "
         "selecione a pasta que contém o NICNT (" +
             library + ")",
         0, false},
        {"Kontakt quit cancelled", "close_kontakt", controller::job_cancelled_message, 0, false,
         "cancelled"},
        {"records of another installation", "check_removal", "Artwork pertence a outra instalação.",
         2, false},
        {"Trash", "trash", "Não foi possível mover a biblioteca para a Lixeira.", 3, false},
        {"records looked up", "records_absent",
         "Não foi possível consultar os registros da biblioteca.", 4, true},
        {"privileged step", "apply", refused, 5, true},
        {"user records", "unregister_user", "Cadastro inválido", 6, true},
        {"artwork", "uninstall_artwork", "Histórico inválido", 7, true},
    };
    answer_with({{"confirmed", true}, {"moveToTrash", true}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are put back for each case. A Cordas left in the Trash would stop mv from
        // moving the next one there, and the case before may have moved the library or deleted its
        // NICNT.
        ASSERT_EQ(::system(("rm -rf '" + trash_folder + "'").c_str()), 0);
        vantoria_test::make_library(library, vantoria_test::nicnt("Cordas"));
        failures.clear();
        hosts->running.clear();
        hosts->close_failure.reset();
        if (c.failing == "nicnt") {
            // The folder itself stays. It still shows as missing below, because without its NICNT
            // it no longer counts as the library.
            ASSERT_EQ(::unlink((library + "/Library.nicnt").c_str()), 0);
        } else if (c.failing == "close_kontakt") {
            hosts->running = {"Kontakt 8"};
            // The page does not see this text: a cancelled error is shown with the controller's
            // own message and the kind "cancelled".
            hosts->close_failure = vantoria_core::Error::cancelled("Installation cancelled");
        } else {
            failures[c.failing] = c.message;
        }

        auto events = uninstall();
        // Guards the index size() - 2 below, which would wrap around for a shorter list.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back(), error_event(c.message, c.kind));
        EXPECT_EQ(events[events.size() - 2]["type"], "state");
        std::vector<std::string> expected = steps(true);
        // Cuts the full run after the failing call; 0 leaves nothing. A failed quit is the
        // exception: close_kontakt is the only call, and ensure_idle is not reached.
        expected.resize(c.steps);
        if (c.failing == "close_kontakt") expected = {"close_kontakt"};
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(vantoria_test::present(library), !c.trashed);
        // The record is kept after each failure, even with the folder in the Trash, so the next
        // attempt still knows where the library was.
        EXPECT_EQ(recorded()["101"], library);
        // A library whose folder went to the Trash shows as missing until it is cleared.
        EXPECT_EQ(events[events.size() - 2]["state"]["missing"],
                  c.trashed || c.failing == "nicnt" ? Json::parse("[101]") : Json::array());
    }
}

struct UninstallWithoutWriter : Uninstall {
    // Set in the constructor because the base SetUp builds the services, and adjust is applied
    // there as the last change. Setting it after SetUp would have no effect.
    UninstallWithoutWriter() {
        adjust = [](controller::Services& s) { s.privileged = nullptr; };
    }
};

TEST_F(UninstallWithoutWriter, RefusesBeforeAnythingIsAskedOrTouched) {
    answer_with({{"confirmed", true}, {"moveToTrash", true}});
    auto events = uninstall();
    // The missing service is noticed before the question, so the user is not asked to confirm
    // something that cannot be done.
    ASSERT_EQ(types(events), (std::vector<std::string>{"progress", "state", "error"}));
    EXPECT_EQ(events[2], error_event("Operação indisponível."));
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_TRUE(vantoria_test::present(library));
}

TEST_F(Uninstall, ARunThatStoppedAfterThePrivilegedStepIsFinishedByTheNext) {
    // Without moveToTrash the folder is kept, so the second run can read its NICNT again.
    answer_with({{"confirmed", true}});
    failures["unregister_user"] = "Cadastro inválido";
    auto events = uninstall();
    EXPECT_EQ(events.back(), error_event("Cadastro inválido"));
    EXPECT_EQ(recorded()["101"], library);

    // The system records are gone now: the privileged step is not asked for again.
    failures.clear();
    // The fakes do not connect the two: carrying out apply leaves absent as it was, so the test
    // sets it by hand.
    records->absent = true;
    events = uninstall();
    ASSERT_EQ(events.back()["type"], "uninstalled");
    auto expected = steps(false);
    // records_absent is still asked, since its answer is what makes apply unnecessary. The
    // remaining five calls run again from the start, including the check already done in the first
    // run.
    expected.erase(std::find(expected.begin(), expected.end(), "apply unregister " + library));
    EXPECT_EQ(calls, expected);
    // run clears calls but not requests, so the one request counted here is the first run's.
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(recorded(), Json::parse(R"({"102":"/elsewhere/Lib"})"));
}
