// The "relocate" and "clearReferences" commands through the real dispatcher and controller
// thread, for a library whose recorded folder is gone.
#include "desktop/src/activation/authorization.hpp"
#include "desktop/src/controller/job_marks.hpp"
#include "desktop/src/kontakt/inspect.hpp"
#include "desktop/src/locale/locale.hpp"
#include "tests/controller/uninstall_fixture.hpp"

using namespace vantoria_desktop;
using vantoria_test::Json;

namespace {

// Expected texts are compared with the events in full, so a change of wording or of an accent in
// the launcher must be made here too. This one is shared by two refusals: no system record found
// for a relocation, and records of the name still present when clearing.
constexpr const char* unidentified =
    "Não foi possível identificar com segurança os registros desta biblioteca. A limpeza não foi "
    "concluída.";
// One text serves three arrangements in the refusals table: a folder that exists, an unfinished
// installation and a product that isn't owned.
constexpr const char* not_missing = "A biblioteca não está com local ausente. Atualize a lista.";

// Product 101 was recorded at a folder that is gone; Kontakt's system-wide records know the
// library at another one. The fixture's library folder is where the user moved it.
struct Repair : vantoria_test::RemovalPage {
    // Nothing creates this folder in advance, which is what makes the library count as missing.
    // One refusal case creates it on purpose during the lookup.
    std::string old_folder = temp / "Old/Cordas";

    // The base set-up runs first. The reference takes its metadata from the moved library but gets
    // a third path, different from both old_folder and library, so the expected calls show which
    // path a step was given: relocation registers the picked folder, clearing unregisters the
    // recorded one, and the /Volumes path appears in neither.
    void SetUp() override {
        RemovalPage::SetUp();
        record({{"101", old_folder}});
        records->reference = MUST(kontakt::inspect(library, "1.2.0"));
        records->reference->library = "/Volumes/D/Libs/Cordas";
    }
    std::vector<Json> repair(const char* action, uint32_t id = 101) {
        return run({{"action", action}, {"id", id}});
    }
    // The choice is captured by value because the lambda runs later, during the command, when the
    // parameter no longer exists.
    void answer_with(std::string choice) {
        main->answer = [choice](const Json& event) -> std::optional<Json> {
            return vantoria_test::choice_labelled(event, choice);
        };
    }
    std::string artwork() const { return root + "/modern-browser"; }
    // Reads the whole service log, not just the last run, so a test that repeats runs has to clear
    // the log between them.
    std::vector<Json> completions() const {
        std::vector<Json> fields;
        for (const auto& entry : service.log()) {
            // With exceptions off, a body that isn't JSON gives a discarded value instead of
            // throwing. The op is tested first below because value() throws on anything but an
            // object.
            Json body = Json::parse(entry.body, nullptr, false);
            if (entry.op == "api" && body.value("path", "") == "installation-complete")
                fields.push_back(body["fields"]);
        }
        return fields;
    }
};

Json error_event(const std::string& operation, const std::string& message,
                 const char* kind = "message") {
    return vantoria_test::failure_event("error", operation, message, kind);
}

}  // namespace

TEST_F(Repair, RelocationRegistersThePickedFolderAndRecordsIt) {
    // This is the picker's answer for the run; nullopt in its place stands for a dismissed picker.
    main->folders = {library};
    auto events = repair("relocate");
    // ASSERT rather than EXPECT, since the checks below index into events and must not run on a
    // shorter list.
    ASSERT_EQ(types(events),
              (std::vector<std::string>{"progress", "progress", "state", "referenceUpdated"}));
    // The run says what it does once the folder is picked.
    EXPECT_EQ(events[1]["message"], "Atualizando o local da biblioteca");
    // The picker opens at the parent of the recorded folder: for temp/Old/Cordas that is temp/Old.
    EXPECT_EQ(main->folder_requests.back(),
              locale::text("Selecione a pasta da biblioteca que contém o NICNT") + "|" +
                  temp.path() + "/Old");
    // The order matters: lookup, idle check, the system-wide registration, then the user's own,
    // and artwork last. Registration uses the picked folder, while the artwork step gets both the
    // old and the new one.
    EXPECT_EQ(calls, (std::vector<std::string>{"find_reference Cordas", "ensure_idle",
                                               "apply register " + library,
                                               "register_user " + library + " " + home,
                                               "relocate_artwork " + old_folder + " " + library +
                                                   " 101 " + home + " " + artwork()}));
    // Checked with ASSERT because requests[0] is read next. No identifier is saved for the product
    // here, so the request has no installation and the completion report carries null.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].product, 101u);
    EXPECT_EQ(requests[0].installation, std::nullopt);
    EXPECT_EQ(requests[0].registration->hfs, MUST(kontakt::inspect(library, "1.0.0")).hfs);

    EXPECT_EQ(recorded(), (Json{{"101", library}}));
    EXPECT_EQ(completions(),
              std::vector<Json>{Json::parse(R"({"installation":null,"product":101})")});
    // The final event repeats the state of the event before it, so a page that reads either one
    // shows the same lists.
    const Json& outcome = events[3];
    EXPECT_EQ(outcome["id"], 101);
    EXPECT_EQ(outcome["message"], "Local da biblioteca atualizado.");
    EXPECT_EQ(outcome["state"]["installed"], Json::parse("[101]"));
    EXPECT_EQ(outcome["state"]["missing"], Json::array());
    EXPECT_EQ(outcome["state"]["activationPending"], Json::array());
    EXPECT_EQ(outcome["state"], events[2]["state"]);
}

// The identifier is looked up under the product number as a text key, and the same value has to
// reach both the registration request and the completion report.
TEST_F(Repair, RelocationSendsTheKnownInstallationIdentifier) {
    const std::string identifier = "3f0c6a52-9d1e-4b7a-8c2f-6e5d4c3b2a19";
    vantoria_test::write_file(account_file("installation-ids.json"),
                              Json{{"101", identifier}}.dump());
    main->folders = {library};
    repair("relocate");
    // at(0) throws on an empty list, which fails the test instead of reading past the end.
    EXPECT_EQ(requests.at(0).installation, std::optional<std::string>(identifier));
    EXPECT_EQ(completions().at(0), (Json{{"installation", identifier}, {"product", 101}}));
}

TEST_F(Repair, ClearingRemovesKontaktsRecordsAndForgetsTheInstallation) {
    answer_with("Limpar referências");
    auto events = repair("clearReferences");
    // The question comes after the lookup's progress event and before the removal's, so nothing is
    // removed until it is answered.
    ASSERT_EQ(types(events), (std::vector<std::string>{"progress", "confirmChoice", "progress",
                                                       "state", "referenceUpdated"}));
    EXPECT_EQ(events[1]["title"], "Limpar referências?");
    EXPECT_EQ(events[2]["message"], "Removendo os registros da biblioteca");
    EXPECT_EQ(events[1]["description"],
              "Os registros desta biblioteca serão removidos do Kontakt. Nenhuma pasta da "
              "biblioteca será apagada e sua compra continuará na conta.");
    EXPECT_EQ(vantoria_test::labels(events[1]),
              (std::vector<std::string>{"Limpar referências", "Cancelar"}));
    // The records are those of the recorded folder.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "find_reference Cordas", "ensure_idle", "apply unregister " + old_folder,
                         "unregister_user " + old_folder + " " + home,
                         "uninstall_artwork " + old_folder + " 101 " + home + " " + artwork()}));
    EXPECT_EQ(requests.at(0).installation, std::nullopt);
    EXPECT_EQ(recorded(), Json::object());
    const Json& outcome = events[4];
    EXPECT_EQ(outcome["message"], "Referências da biblioteca removidas.");
    // Unlike a relocation, which leaves installed as [101], clearing empties all three lists.
    // Ownership stays, so the library can be installed again.
    for (const char* list : {"installed", "missing", "activationPending"})
        EXPECT_EQ(outcome["state"][list], Json::array()) << list;
    EXPECT_EQ(outcome["state"]["owned"], Json::parse("[101,102,103]"));
    // The moved folder still holds the user's files; clearing touches records and must leave it
    // alone.
    EXPECT_TRUE(vantoria_test::present(library));
}

TEST_F(Repair, WithoutSystemRecordsClearingOnlyForgetsTheSavedPlaceAfterAQuestion) {
    records->reference.reset();
    answer_with("Limpar referências");
    // An authorization still held could be reused without a prompt, and then an unchanged prompt
    // count would prove nothing.
    rx_release_authorization();
    const int prompts = elevation->prompts;
    auto events = repair("clearReferences");
    // This path has no second progress event and no separate state event; the new state arrives
    // inside the last event.
    ASSERT_EQ(types(events),
              (std::vector<std::string>{"progress", "confirmChoice", "referenceUpdated"}));
    EXPECT_EQ(events[1]["description"],
              "Os registros do sistema não estão presentes. Remover o local antigo salvo pelo "
              "launcher? Nenhuma pasta será apagada.");
    EXPECT_EQ(events[2]["message"],
              "O local antigo foi removido do launcher. Você já pode instalar a biblioteca "
              "novamente.");
    EXPECT_EQ(events[2]["state"]["missing"], Json::array());
    // The missing reference alone isn't enough: the name is also confirmed absent. With no saved
    // removal job, no user or artwork step follows.
    EXPECT_EQ(calls, (std::vector<std::string>{"find_reference Cordas", "records_absent Cordas"}));
    EXPECT_EQ(elevation->prompts, prompts);
    EXPECT_EQ(recorded(), Json::object());
}

TEST_F(Repair, WithoutSystemRecordsClearingFinishesARemovalThatStoppedAfterItsPrivilegedStep) {
    // The saved job holds the record that the system lookup can no longer supply. Its path is set
    // to the recorded folder, because the remaining steps are expected to work on that one.
    vantoria_core::registration::Metadata removed = MUST(kontakt::inspect(library, "1.2.0"));
    removed.library = old_folder;
    vantoria_test::write_file(account_file("removal-job-101.json"),
                              Json{{"record", controller::record_json(removed)}}.dump());
    records->reference.reset();
    answer_with("Limpar referências");
    auto events = repair("clearReferences");
    EXPECT_EQ(events.back()["type"], "referenceUpdated");
    // The idle check and the system-wide unregistering are skipped, and the run resumes at the
    // user's records and artwork, both taken from the job.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "find_reference Cordas", "records_absent Cordas",
                         "unregister_user " + old_folder + " " + home,
                         "uninstall_artwork " + old_folder + " 101 " + home + " " + artwork()}));
    EXPECT_EQ(recorded(), Json::object());
    // The job file goes once the steps are finished; left behind, it would make a later clearing
    // resume a removal that is already complete.
    EXPECT_FALSE(vantoria_test::present(account_file("removal-job-101.json")));
}

TEST_F(Repair, RefusalsEndTheRunBeforeAnythingChanges) {
    // An empty calls list means the refusal came before the lookup. The later refusals list how
    // far the run got.
    struct Case {
        const char* name;
        const char* action;
        std::function<void(Repair&)> arrange;
        std::string message;
        std::vector<std::string> calls;
    } cases[] = {
        {"folder present",
         "relocate",
         [](Repair& t) {
             t.record({{"101", t.library}});
         },
         not_missing,
         {}},
        {"unfinished installation",
         "clearReferences",
         [](Repair& t) {
             // The recorded folder is still gone here; the job file by itself keeps the library
             // from counting as missing.
             vantoria_test::write_file(t.account_file("installation-job-101.json"), "{}");
         },
         not_missing,
         {}},
        {"not owned",
         "relocate",
         [](Repair& t) {
             // Product 104 is outside the owned list, which is 101, 102 and 103.
             t.record({{"104", t.old_folder}});
         },
         not_missing,
         {}},
        {"no folder name (relocate)",
         "relocate",
         [](Repair& t) {
             t.record({{"103", t.old_folder}});
         },
         "Pasta inválida",
         {}},
        {"no folder name (clear)",
         "clearReferences",
         [](Repair& t) {
             t.record({{"103", t.old_folder}});
         },
         "Pasta inválida",
         {}},
        {"no system record",
         "relocate",
         [](Repair& t) { t.records->reference.reset(); },
         unidentified,
         {"find_reference Cordas"}},
        {"records of the name still present",
         "clearReferences",
         [](Repair& t) {
             // Both settings are needed: no usable reference, yet the name is still in the system.
             // Forgetting the saved place would then leave those records behind.
             t.records->reference.reset();
             t.records->absent = false;
         },
         unidentified,
         {"find_reference Cordas", "records_absent Cordas"}},
        {"folder back while looking",
         "relocate",
         [](Repair& t) {
             // The hook creates the folder during the lookup, after the first check has passed, so
             // the run has to check again before going on.
             t.records->while_looking = [&t] {
                 vantoria_test::make_library(t.old_folder, vantoria_test::nicnt("Cordas"));
             };
         },
         "A pasta voltou a estar disponível. Atualize a lista.",
         {"find_reference Cordas"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so folders and job files left by an earlier one are removed
        // first. The quotes keep paths with spaces whole.
        ASSERT_EQ(::system(("rm -rf '" + temp.path() + "/Old' '" +
                            account_file("installation-job-101.json") + "'")
                               .c_str()),
                  0);
        // Defaults are restored before arrange, which then overrides just what its case needs.
        // Clearing the hook keeps a folder from reappearing in a later case.
        record({{"101", old_folder}});
        records->reference = MUST(kontakt::inspect(library, "1.2.0"));
        records->absent = true;
        records->while_looking = nullptr;
        c.arrange(*this);
        // Taken after arrange, so the comparison below is with the records of this case and not
        // with the defaults.
        const Json before = recorded();
        // The id follows from the single recorded entry: {"103": ...} gives 103, and an entry for
        // neither 101 nor 103 gives 104. This relies on record() replacing earlier entries,
        // because 101 is tested first.
        const uint32_t id = before.contains("101") ? 101 : before.contains("103") ? 103 : 104;
        auto events = repair(c.action, id);
        // No state event before the error of these two commands.
        EXPECT_EQ(types(events), (std::vector<std::string>{"progress", "error"}));
        EXPECT_EQ(events.back(), error_event(c.action, c.message));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(recorded(), before);
        EXPECT_EQ(requests.size(), 0u);
    }
}

TEST_F(Repair, TheRecordWithTheTextNameIsNeededToForgetTheSavedPlace) {
    // Product 103's entry has no folder either, so give it one through the service's catalogue.
    records->reference.reset();
    record({{"103", old_folder}});
    // The scripted reply has status 200, so it is taken as an ordinary session whose catalogue
    // gives 103 a folder but a number as its name. The run thereby passes the folder check and
    // stops at the name.
    vantoria_devservice::Fault session;
    session.op = "api";
    session.path = "session";
    session.body = R"({"catalog":[{"id":103,"name":5,"folder":"Cordas"}],"owned":[101,102,103]})";
    session.status = 200;
    service.script(session);
    auto events = repair("clearReferences", 103);
    EXPECT_EQ(events.back(), error_event("clearReferences", "Nome inválido"));
    // Without a text name the lookup goes by the recorded folder alone.
    EXPECT_EQ(calls, std::vector<std::string>{"find_reference"});
    EXPECT_EQ(records->looked_in, std::vector<std::string>{old_folder});
}

TEST_F(Repair, ThePickedFolderMustHoldTheSameLibrary) {
    std::string other = temp / "Libraries/Other";
    // The same name with a different identifier argument: a match on the name "Cordas" alone must
    // not be accepted.
    vantoria_test::make_library(other, vantoria_test::nicnt("Cordas", "ABD"));
    std::string empty = temp / "Libraries/Empty";
    ASSERT_EQ(::system(("mkdir -p '" + empty + "'").c_str()), 0);
    struct Case {
        std::optional<std::string> picked;
        std::vector<std::string> types;
        std::string message;
    } cases[] = {
        {other, {"progress", "error"}, "O NICNT selecionado pertence a outra biblioteca."},
        {empty,
         {"progress", "error"},
         "Esta pasta não contém o NICNT de uma biblioteca. (" + empty + ")"},
        {std::nullopt, {"progress", "cancelled"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        main->folders = {c.picked};
        auto events = repair("relocate");
        EXPECT_EQ(types(events), c.types);
        // The dismissed picker ends with a cancelled event and has no message to compare, so the
        // event types are its whole check.
        if (!c.message.empty()) {
            EXPECT_EQ(events.back(), error_event("relocate", c.message));
        }
        // All three end after the lookup and before the idle check, so no registration step has
        // started.
        EXPECT_EQ(calls, std::vector<std::string>{"find_reference Cordas"});
        EXPECT_EQ(recorded(), (Json{{"101", old_folder}}));
    }
}

TEST_F(Repair, CancelledQuestionsAndARefusedPromptChangeNothing) {
    struct Case {
        const char* name;
        const char* action;
        bool system_records;
        bool refuse_prompt;
        const char* expected;
    } cases[] = {
        {"clearing question", "clearReferences", true, false, "cancelled"},
        {"saved-place question", "clearReferences", false, false, "cancelled"},
        {"prompt refused (clear)", "clearReferences", true, true, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.system_records)
            records->reference = MUST(kontakt::inspect(library, "1.2.0"));
        else
            records->reference.reset();
        // The prompt can be reached only by confirming the question, so that case answers with the
        // clearing label and the others cancel.
        answer_with(c.refuse_prompt ? "Limpar referências" : "Cancelar");
        if (c.refuse_prompt) {
            // Releasing first forces a new prompt, which the scripted status then refuses. A
            // refused prompt ends in an error event, whereas a declined question ends in
            // cancelled.
            rx_release_authorization();
            elevation->answers = {-60006};
        }
        auto events = repair(c.action);
        EXPECT_EQ(events.back()["type"], c.expected);
        if (c.refuse_prompt) {
            EXPECT_EQ(events.back()["message"], "Autorização administrativa cancelada.");
        }
        // Even with the question confirmed, no privileged request may go out without the
        // authorization.
        EXPECT_EQ(requests.size(), 0u);
        EXPECT_EQ(recorded(), (Json{{"101", old_folder}}));
    }
}

TEST_F(Repair, AFailingRelocationKeepsWhatTheStepsBeforeItDid) {
    const std::string refused =
        "Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, entre "
        "em contato com o suporte. Código: VT-201-105. VT-D1-100-000-001";
    struct Case {
        std::string failing;
        std::string message;
        // Counts the calls including the failing one: lookup, idle check and apply make 3,
        // register_user is the 4th and relocate_artwork the 5th.
        size_t steps;
    } cases[] = {
        {"apply", refused, 3},
        {"register_user", "Preferências de usuário não podem ser gravadas como root.", 4},
        {"relocate_artwork", "Artwork pertence a outra instalação.", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        failures = {{c.failing, c.message}};
        main->folders = {library};
        auto events = repair("relocate");
        EXPECT_EQ(events.back(), error_event("relocate", c.message));
        EXPECT_EQ(calls.size(), c.steps);
        // The new folder is recorded and the completion reported only after every step succeeds.
        // Until then the old path stays, which keeps the library listed as missing and the command
        // available.
        EXPECT_EQ(recorded(), (Json{{"101", old_folder}}));
        EXPECT_TRUE(completions().empty());

        // The library stays missing, and the relocation run again goes to its end; the lookup
        // knows where the stopped run was taking it.
        failures.clear();
        EXPECT_EQ(run({{"action", "state"}}).back()["state"]["missing"], Json::parse("[101]"));
        main->folders = {library};
        EXPECT_EQ(repair("relocate").back()["type"], "referenceUpdated");
        // The second run searches the recorded folder first, then the destination of the stopped
        // run. The job file that marks a stopped relocation must be gone once this run succeeds.
        EXPECT_EQ(records->looked_in, (std::vector<std::string>{old_folder, library}));
        EXPECT_EQ(recorded(), (Json{{"101", library}}));
        EXPECT_FALSE(vantoria_test::present(account_file("relocation-job-101.json")));
        // The successful rerun has recorded the new folder and reported a completion. Both are
        // undone here, or the next case would start with a library that isn't missing and find
        // completions() not empty.
        record({{"101", old_folder}});
        service.clear_log();
    }
}

struct RepairWithoutLookup : Repair {
    // Set in the constructor because GoogleTest runs it before SetUp, so the change is in place
    // before any set-up code runs.
    RepairWithoutLookup() {
        adjust = [](controller::Services& s) { s.records = nullptr; };
    }
};

TEST_F(RepairWithoutLookup, BothCommandsRefuseBeforeAnythingIsAsked) {
    for (const char* action : {"relocate", "clearReferences"}) {
        auto events = repair(action);
        // Neither a folder nor an answer is prepared, as the refusal has to come before the picker
        // or the question.
        EXPECT_EQ(events.back(), error_event(action, "Operação indisponível."));
        EXPECT_EQ(recorded(), (Json{{"101", old_folder}}));
    }
}
