#include "core/src/encoding/utf8.hpp"
#include "core/src/result/page_text.hpp"
#include "desktop/src/activation/authorization.hpp"
#include "desktop/src/bundled/bundled.hpp"
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/page_failure/page_failure.hpp"

namespace vantoria_desktop::controller {

namespace {

constexpr std::string_view catalog_prefix = "let products = ";

Json id_of(const Json& command) {
    if (!command.is_object()) return nullptr;
    auto id = command.find("id");
    return id != command.end() ? *id : Json();
}

Json builtin_catalog() {
    auto bytes = bundled::asset("catalog.js");
    if (!bytes) return Json::array();
    return read_catalog(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Carries out one request and reports its outcome; the caller sends Finished.
void serve(App& app, Request request) {
    const std::string action = commands::action_of(request.command);
    const commands::Command* declared = commands::find(action);
    if (declared && declared->announced) {
        app.send({{"type", "progress"},
                  {"id", id_of(request.command)},
                  {"percent", 0},
                  {"phase", "scan"},
                  {"message", "Preparando operação"_tr}});
    }
    Result<void> outcome;
    try {
        outcome = app.command(std::move(request.command), std::move(request.control));
    } catch (...) {
        app.send({{"type", "error"}, {"message", interrupted_message}});
        return;
    }
    if (outcome) return;
    const vantoria_core::Error& failure = outcome.error();
    if (failure.is(vantoria_core::Error::Kind::declined)) {
        app.send({{"type", "cancelled"}});
        return;
    }
    if (declared && declared->restated) app.state_event();
    const Json event{{"type", commands::answers_account_panel(action) ? "accountResult" : "error"},
                     {"step", "error"},
                     {"operation", action}};
    app.send(
        page_failure::reporting(event, failure.is(vantoria_core::Error::Kind::cancelled)
                                           ? vantoria_core::Error::cancelled(job_cancelled_message)
                                           : failure));
}

}  // namespace

Json read_catalog(std::optional<std::string_view> script) {
    if (!script || !vantoria_core::encoding::is_valid_utf8(*script)) return Json::array();
    std::string_view text = vantoria_core::encoding::trim_white_space(*script);
    while (text.starts_with(catalog_prefix))
        text.remove_prefix(catalog_prefix.size());
    while (text.ends_with(';'))
        text.remove_suffix(1);
    auto parsed = vantoria_core::json::parse(text);
    return parsed ? std::move(parsed).value() : Json::array();
}

void run(std::string resources, std::string root, Proxy proxy, bridge::Receiver<Request> requests) {
    run(default_services(), std::move(resources), std::move(root), std::move(proxy),
        std::move(requests));
}

void run(Services services, std::string resources, std::string root, Proxy proxy,
         bridge::Receiver<Request> requests) {
    auto accounts = services.open_accounts(root);
    if (!accounts) {
        // Refused only when the loop has already ended, and then no page is left to tell.
        (void)proxy.post(Emit{page_failure::reporting({{"type", "error"}}, accounts.error())});
        return;
    }
    App app(std::move(accounts).value(), proxy, std::move(root), std::move(resources),
            builtin_catalog(), std::move(services));
    if (auto restored = app.accounts().restore(); !restored)
        app.send(page_failure::reporting({{"type", "error"}}, restored.error()));

    bool first = true;
    while (auto request = requests.recv()) {
        if (first) {
            // The right for the whole process, asked once; the flows that need it ask again.
            (void)rx_prepare_authorization();
            first = false;
        }
        serve(app, std::move(*request));
        (void)proxy.post(Finished{});  // a loop that has ended waits for no job
    }
}

}  // namespace vantoria_desktop::controller
