/*
 * Looks up the handler registered for a page command's action and runs it, and gives handlers
 * their way back to the page. Events go one way through the proxy, while questions and folder
 * choices post a dialog with a reply channel and block until the main loop answers. A declined
 * question or folder choice travels as an ordinary error, so TRY ends the calling operation there.
 */
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/controller/controller.hpp"

namespace vantoria_desktop::controller {

namespace {

const Button close_and_continue{"closeAndContinue", "Fechar e continuar"};

}  // namespace

Button cancel_button() {
    return {cancel_choice, "Cancelar"};
}

vantoria_core::Error declined() {
    return vantoria_core::Error::declined(operation_cancelled_message);
}

App::App(accounts::LocalAccounts accounts, Proxy proxy, std::string root, std::string resources,
         Json catalog, Services services)
    : accounts_(std::move(accounts)),
      proxy_(std::move(proxy)),
      root_(std::move(root)),
      resources_(std::move(resources)),
      catalog_(std::move(catalog)),
      services_(std::move(services)) {}

Result<void> App::command(Json command, ControlHandle control) {
    auto handler = services_.commands.find(commands::action_of(command));
    if (handler == services_.commands.end()) return vantoria_core::fail(unavailable_message);
    return handler->second(*this, command, control);
}

void App::send(Json event) const {
    (void)proxy_.post(Emit{std::move(event)});  // no page left to show it once the loop has ended
}

void App::progress(uint32_t id, const std::string& message) const {
    send({{"type", "progress"},
          {"id", id},
          {"percent", 98},
          {"phase", "registration"},
          {"message", message}});
}

// Each call makes its own channel, so an answer cannot reach another question. A failed post means
// the loop has ended, while a channel that closes without a value counts as declined. Calling this
// on the main loop's thread would block the loop that has to answer.
Result<Json> App::ui(Json request) const {
    auto [reply, answer] = bridge::channel<Json>();
    if (!proxy_.post(Dialog{std::move(reply), std::move(request)}))
        return vantoria_core::fail(window_closed_message);
    auto value = answer.recv();
    if (!value) return vantoria_core::fail(declined());
    return std::move(*value);
}

Result<std::string> App::ask(const std::string& title, const std::string& description,
                             const std::vector<Button>& buttons) const {
    Json listed = Json::array();
    for (const Button& button : buttons)
        listed.push_back({{"id", button.id}, {"label", button.label}});
    Json chosen = TRY(
        ui({{"kind", "ask"}, {"title", title}, {"description", description}, {"buttons", listed}}));
    return chosen.is_string() ? chosen.get<std::string>() : std::string(cancel_choice);
}

Result<std::string> App::pick(const std::string& title, const std::string& initial) const {
    Json chosen = TRY(ui({{"kind", "folder"}, {"title", title}, {"initial", initial}}));
    if (!chosen.is_string()) return vantoria_core::fail(declined());
    return chosen.get<std::string>();
}

Result<void> App::close_hosts(const Control& control, const char* why) {
    auto running = TRY(services_.native->kontakt_running());
    if (!running.empty()) {
        std::string reply = TRY(ask("Fechar Kontakt?", why, {close_and_continue, cancel_button()}));
        // Any reply but the consent id, the cancel choice included, stops here before Kontakt is
        // told to close.
        if (reply != close_and_continue.id) return vantoria_core::fail(declined());
        TRY(services_.native->close_kontakt(control));
    }
    // Runs also when no Kontakt was found, so success rests on this last check and not on the
    // earlier list.
    return services_.native->ensure_idle();
}

}  // namespace vantoria_desktop::controller
