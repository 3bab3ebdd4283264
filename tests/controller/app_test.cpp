// App's own operations: dialogs against a scripted main thread, progress events, host closing.
#include <gtest/gtest.h>

#include <thread>

#include "core/src/json/json.hpp"
#include "desktop/src/controller/controller.hpp"
#include "tests/controller/account_fixture.hpp"
#include "tests/support/main_thread/elevation_double.hpp"
#include "tests/support/main_thread/main_thread.hpp"

using namespace vantoria_desktop;
using vantoria_core::json::Json;
using vantoria_core::pipeline::Progress;

namespace {

// An App whose main thread is a channel the test reads.
struct Bench {
    // Declared before `app`, so it is destroyed after it: the folder holding `data` outlives the
    // App that was opened on it.
    vantoria_test::TempDir temp;
    bridge::Receiver<Message> messages;
    // Optional because the App can only be built in the constructor body, once the channel and the
    // accounts exist.
    std::optional<controller::App> app;

    // The App's Proxy gets the sending end of the channel and the test keeps the receiving end. No
    // loop reads the messages, so a test must take them itself. Without `native`, the hosts from
    // `default_services` stay in place.
    explicit Bench(std::shared_ptr<controller::NativeHosts> native = nullptr) {
        auto [sender, receiver] = bridge::channel<Message>();
        messages = std::move(receiver);
        controller::Services services = controller::default_services();
        if (native) services.native = std::move(native);
        auto accounts = MUST(accounts::open(temp / "data", vantoria_test::offline_settings()));
        app.emplace(std::move(accounts), Proxy(std::move(sender), nullptr), temp / "data",
                    "/resources", Json::array(), std::move(services));
    }

    // Answers the next dialog with `answer` (nothing: drops it unanswered) on another thread.
    std::thread answer_next(std::optional<Json> answer, Json* request = nullptr) {
        // The lambda holds `this` and the raw `request` pointer, so the caller must join the
        // thread before either goes away. Its next message has to be a Dialog, since `std::get`
        // throws on any other kind.
        return std::thread([this, answer, request] {
            auto message = messages.recv();
            auto& dialog = std::get<Dialog>(*message);
            // Copied before the reply is sent, so the request is recorded for a dropped dialog
            // too. Without an answer the message is destroyed when the lambda ends, and its unused
            // reply goes with it.
            if (request) *request = dialog.request;
            // Refused only when the controller stopped waiting, which the test then reports.
            if (answer) (void)dialog.reply.send(*answer);
        });
    }
    // Does not wait: the event must already be in the channel, so call this only after the App has
    // sent it. Each call uses up one message, oldest first.
    Json next_event() { return std::get<Emit>(*messages.try_recv()).event; }
};

}  // namespace

// The two dialogs treat a missing choice differently. `ask` turns an answer that is not text, such
// as null or 42, into the id "cancel" and still succeeds, while `pick` turns null into an error. A
// dropped reply is an error for both.
TEST(AppDialogs, AskAndPickTurnAnswersIntoTextsOrErrors) {
    struct Case {
        const char* name;
        bool pick;
        std::optional<Json> answer;
        std::string expected;  // the text, or "error: <message>"
    } cases[] = {
        {"ask: a word", false, Json("yes"), "yes"},
        {"ask: null", false, Json(nullptr), "cancel"},
        {"ask: a number", false, Json(42), "cancel"},
        {"ask: an object", false, Json{{"confirmed", true}}, "cancel"},
        {"ask: dropped", false, std::nullopt, "error: Operação cancelada."},
        {"pick: a folder", true, Json("/Volumes/L"), "/Volumes/L"},
        {"pick: null", true, Json(nullptr), "error: Operação cancelada."},
        {"pick: dropped", true, std::nullopt, "error: Operação cancelada."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        Json request;
        // Started before the dialog call, because `ask` and `pick` hold this thread until the
        // reply arrives or is dropped.
        auto main = bench.answer_next(c.answer, &request);
        auto got = c.pick ? bench.app->pick("Título", "/start")
                          : bench.app->ask("Título", "Texto",
                                           {{"yes", "Sim"}, controller::cancel_button()});
        // The join also orders the other thread's write to `request` before the comparison below.
        main.join();
        // Folds both outcomes into one string so that a single column can describe them: "yes" for
        // a value, "error: Operação cancelada." for a failure.
        EXPECT_EQ(got ? *got : "error: " + got.error().text(), c.expected);
        // A folder request carries the start path as "initial". A question carries its description
        // and its buttons, where each id and label pair becomes an object and the order is kept.
        Json expected_request =
            c.pick ? Json{{"kind", "folder"}, {"title", "Título"}, {"initial", "/start"}}
                   : Json{{"kind", "ask"},
                          {"title", "Título"},
                          {"description", "Texto"},
                          {"buttons",
                           {{{"id", "yes"}, {"label", "Sim"}},
                            {{"id", "cancel"}, {"label", "Cancelar"}}}}};
        EXPECT_EQ(request, expected_request);
    }
}

// With the receiver closed, events vanish without a sign while dialogs fail with "Janela fechada".
// That text differs from the "Operação cancelada." of a dialog that was delivered and then
// dropped.
TEST(AppDialogs, AClosedMainLoopFailsTheDialogAndDropsEvents) {
    Bench bench;
    bench.messages.close();
    // This call and the next two have no result to check. They pass by returning normally although
    // nobody can receive the event.
    bench.app->send({{"type", "lost"}});
    bench.app->progress(3, "Concluindo instalação");
    bench.app->download_progress(3)(Progress{"a", "download", 1, 1, 2, 0});
    EXPECT_EQ(bench.app->ui({{"kind", "folder"}}).error().text(), "Janela fechada");
    EXPECT_EQ(bench.app->ask("T", "D", {}).error().text(), "Janela fechada");
}

TEST(AppEvents, ProgressAndStateEvents) {
    Bench bench;
    bench.app->progress(7, "Desinstalando biblioteca");
    // The caller gives only the id and the message; percent 98 and phase "registration" are added
    // by `progress`. Comparing the dumped text also pins the alphabetical key order.
    EXPECT_EQ(
        vantoria_core::json::dump(bench.next_event()),
        R"({"id":7,"message":"Desinstalando biblioteca","percent":98,"phase":"registration","type":"progress"})");
    // `catalog()` gives access to the App's own catalogue, so the assignment shows up in the next
    // state event.
    bench.app->catalog() = Json::parse(R"([{"id":1}])");
    bench.app->state_event();
    Json state = bench.next_event();
    EXPECT_EQ(state.at("type"), "state");
    EXPECT_EQ(state.at("state").at("catalog"), Json::parse(R"([{"id":1}])"));
    // Pins the number of state fields, so adding or removing one fails here even if the catalogue
    // is right.
    EXPECT_EQ(state.at("state").size(), 12u);
}

// Percent is rounded to a whole number, 42.5 to 43 and 84.49 to 84. The eta is the remaining bytes
// over the speed: (100 - 50) / 10 = 5. It stops at 0 when bytes pass the total and is null when
// the speed is 0.
TEST(ProgressEvents, DownloadRecords) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Progress record;
        // Held as Json rather than double so that a row can expect null, as for a percent that is
        // not finite or an eta without a speed.
        Json percent, eta;
        const char* message;
    } cases[] = {
        {"half rounds up", {"f", "download", 42.5, 10, 100, 0}, 43.0, nullptr, "Baixando arquivos"},
        {"below half", {"f", "download", 84.49, 10, 100, 0}, 84.0, nullptr, "Baixando arquivos"},
        {"eta", {"f", "download", 1, 50, 100, 10}, 1.0, 5.0, "Baixando arquivos"},
        {"bytes past total", {"f", "download", 1, 150, 100, 10}, 1.0, 0.0, "Baixando arquivos"},
        {"retry",
         {"f", "retry-download", 1, 0, 0, 0},
         1.0,
         nullptr,
         "Conexão interrompida · tentando novamente"},
        {"verify",
         {"f", "verify-cache", 1, 0, 0, 0},
         1.0,
         nullptr,
         "Verificando arquivos já baixados"},
        {"unknown phase", {"f", "other", 1, 0, 0, 0}, 1.0, nullptr, "Baixando arquivos"},
        {"not finite", {"f", "download", nan, 0, 0, 0}, nullptr, nullptr, "Baixando arquivos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The phase goes through unchanged even when it is unknown; only the message falls back to
        // "Baixando arquivos".
        Json event = controller::download_event(4, c.record);
        EXPECT_EQ(event, (Json{{"type", "progress"},
                               {"id", 4},
                               {"percent", c.percent},
                               {"bytes", c.record.bytes},
                               {"total", c.record.total},
                               {"speed", c.record.speed},
                               {"eta", c.eta},
                               {"file", "f"},
                               {"phase", c.record.phase},
                               {"message", c.message}}));
        // The comparison above matches numbers by value, so an integer 43 would equal 43.0. This
        // line pins the stored type.
        EXPECT_TRUE(event["percent"].is_null() || event["percent"].is_number_float());
    }
}

// A mapped percent is squeezed into the band from 85 to 98: 50 gives 85 + 50 * 0.13 = 91.5,
// rounded to 92. Unmapped values pass as they are. The phase "index" is reported as "resave";
// "copy" and "scan" keep their names.
TEST(ProgressEvents, LocalRecords) {
    struct Case {
        const char* name;
        Progress record;
        bool mapped;
        double percent;
        const char* phase;
        const char* message;
    } cases[] = {
        {"mapped", {"i.nki", "copy", 50, 1, 2, 3}, true, 92.0, "copy", "Copiando arquivos"},
        {"mapped zero", {"i.nki", "copy", 0, 0, 0, 0}, true, 85.0, "copy", "Copiando arquivos"},
        {"mapped full", {"i.nki", "copy", 100, 0, 0, 0}, true, 98.0, "copy", "Copiando arquivos"},
        {"unmapped", {"i.nki", "copy", 50, 0, 0, 0}, false, 50.0, "copy", "Copiando arquivos"},
        {"index", {"i.nki", "index", 90, 0, 0, 0}, false, 90.0, "resave", "Indexando"},
        {"scan", {"i.nki", "scan", 10, 0, 0, 0}, false, 10.0, "scan", "Verificando arquivos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json event = controller::local_event(9, c.record, c.mapped);
        EXPECT_EQ(event, (Json{{"type", "progress"},
                               {"id", 9},
                               {"percent", c.percent},
                               {"bytes", c.record.bytes},
                               {"total", c.record.total},
                               {"speed", c.record.speed},
                               {"file", "i.nki"},
                               {"phase", c.phase},
                               {"message", c.message}}));
        // Local events have no eta key at all, unlike download events, which carry one even when
        // it is null.
        EXPECT_FALSE(event.contains("eta"));
    }
}

// Both callbacks feed the same channel, so the events must come out in call order. The second is
// recognised by "resave", the reported name of its "index" phase.
TEST(ProgressEvents, CallbacksPushThroughTheirOwnProxyInOrder) {
    Bench bench;
    auto download = bench.app->download_progress(2);
    auto local = bench.app->local_progress(2, true);
    download(Progress{"a", "download", 10, 1, 2, 0});
    local(Progress{"b", "index", 0, 0, 0, 0});
    EXPECT_EQ(bench.next_event().at("file"), "a");
    EXPECT_EQ(bench.next_event().at("phase"), "resave");
}

namespace {

// Returns preset results and logs each call. Left alone it describes an idle machine: no Kontakt
// is listed, and both default `Result<void>` values count as success.
struct ScriptedHosts : controller::NativeHosts {
    vantoria_core::Result<std::vector<std::string>> running = std::vector<std::string>{};
    vantoria_core::Result<void> closed;
    vantoria_core::Result<void> idle;
    // Names in call order. The test compares the whole list, so an extra, missing or reordered
    // call fails.
    std::vector<std::string> calls;

    vantoria_core::Result<std::vector<std::string>> kontakt_running() override {
        calls.push_back("running");
        return running;
    }
    vantoria_core::Result<void> close_kontakt(const controller::Control&) override {
        calls.push_back("close");
        return closed;
    }
    vantoria_core::Result<void> ensure_idle() override {
        calls.push_back("idle");
        return idle;
    }
};

}  // namespace

// The order is list, ask, close, then check for idle, and the first failure ends it. The idle
// check also runs when no Kontakt was listed, and again it comes last after a successful close.
// Answering "cancel" stops before anything is closed.
TEST(CloseHosts, AsksOnlyWhenKontaktRunsAndStopsAtTheFirstFailure) {
    using vantoria_core::fail;
    const std::string busy = "Feche os aplicativos antes de continuar: live";
    struct Case {
        const char* name;
        vantoria_core::Result<std::vector<std::string>> running;
        std::optional<Json> reply;  // the answer to "Fechar Kontakt?"; no question when unset
        vantoria_core::Result<void> closed, idle;
        std::string expected;
        std::vector<std::string> calls;
    } cases[] = {
        {"nothing runs",
         std::vector<std::string>{},
         std::nullopt,
         {},
         {},
         "ok",
         {"running", "idle"}},
        {"a host runs",
         std::vector<std::string>{},
         std::nullopt,
         {},
         fail(busy),
         busy,
         {"running", "idle"}},
        {"listing fails", fail("ps failed"), std::nullopt, {}, {}, "ps failed", {"running"}},
        {"Kontakt 8, Cancelar",
         std::vector<std::string>{"Kontakt 8"},
         Json("cancel"),
         {},
         {},
         "Operação cancelada.",
         {"running"}},
        {"Kontakt 8, closed",
         std::vector<std::string>{"Kontakt 8"},
         Json("closeAndContinue"),
         {},
         {},
         "ok",
         {"running", "close", "idle"}},
        {"closing fails",
         std::vector<std::string>{"Kontakt 7", "Kontakt 8"},
         Json("closeAndContinue"),
         fail("O Kontakt continua aberto."),
         {},
         "O Kontakt continua aberto.",
         {"running", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the App, so the test can still read `calls` after `close_hosts` returns.
        auto hosts = std::make_shared<ScriptedHosts>();
        hosts->running = c.running;
        hosts->closed = c.closed;
        hosts->idle = c.idle;
        Bench bench(hosts);
        Json request;
        std::optional<std::thread> main;
        // A thread is started only for rows that expect a question. In the others it would wait
        // for a dialog that is not sent, and the join would hang.
        if (c.reply) main.emplace(bench.answer_next(c.reply, &request));
        vantoria_core::pipeline::Control control;
        auto result = bench.app->close_hosts(control);
        if (main) main->join();
        EXPECT_EQ(result ? "ok" : result.error().text(), c.expected);
        EXPECT_EQ(hosts->calls, c.calls);
        if (c.reply) {
            // The description names Kontakt 7 and 8 in both kinds of row, whether one version is
            // listed or two.
            EXPECT_EQ(request,
                      (Json{{"kind", "ask"},
                            {"title", "Fechar Kontakt?"},
                            {"description",
                             "Salve seu trabalho. Para concluir a instalação é "
                             "necessário fechar o Kontakt 7 e 8."},
                            {"buttons",
                             {{{"id", "closeAndContinue"}, {"label", "Fechar e continuar"}},
                              {{"id", "cancel"}, {"label", "Cancelar"}}}}}));
        }
    }
}
