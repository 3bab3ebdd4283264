#pragma once
// The controller thread: it serves the page's job commands one after another, each ending with
// one Finished message, and talks to the page only through the main loop's proxy (events,
// dialogs) and the request queue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/pipeline/progress.hpp"
#include "desktop/src/bridge/messages.hpp"
#include "desktop/src/controller/services.hpp"

namespace vantoria_desktop::controller {

using vantoria_core::pipeline::Progress;
using vantoria_core::pipeline::ProgressCallback;

inline constexpr const char* interrupted_message =
    "A operação foi interrompida. Reabra o aplicativo antes de tentar novamente.";
inline constexpr const char* cancelled_message = "Operação cancelada.";
inline constexpr const char* window_closed_message = "Janela fechada";
inline constexpr const char* job_cancelled_message =
    "Instalação cancelada. Você pode concluir ou descartar a pendência.";

// The controller's state. Lives on the controller thread for the whole run, never shared.
class App {
  public:
    App(std::unique_ptr<AccountSide> accounts, Proxy proxy, std::string root, std::string resources,
        Json catalog, Services services);

    // Carries out one job command.
    Result<void> command(Json command, ControlHandle control);

    // Hands one event to the main loop; dropped when the loop is closed.
    void send(Json event) const;
    // {type:"progress", id, percent:98, phase:"registration", message}
    void progress(uint32_t id, const std::string& message) const;
    // Asks the main thread and waits for its answer.
    Result<Json> ui(Json request) const;
    // The chosen button; an answer that is not a text counts as "Cancelar".
    Result<std::string> ask(const std::string& title, const std::string& description,
                            const std::vector<std::string>& buttons) const;
    // The chosen folder; nothing chosen fails with "Operação cancelada.".
    Result<std::string> pick(const std::string& title, const std::string& initial) const;
    // Quits Kontakt with the user's consent and makes sure no music host runs.
    Result<void> close_hosts(const Control& control);

    // The state document of the account, and the event that carries it to the page.
    Json state() const;
    void state_event() const;

    // Progress callbacks for the download and the local installation of one product.
    ProgressCallback download_progress(uint32_t id) const;
    ProgressCallback local_progress(uint32_t id, bool mapped) const;

    AccountSide& accounts() { return *accounts_; }
    const Proxy& proxy() const { return proxy_; }
    const std::string& root() const { return root_; }
    const std::string& resources() const { return resources_; }
    Json& catalog() { return catalog_; }

  private:
    std::unique_ptr<AccountSide> accounts_;
    Proxy proxy_;
    std::string root_;
    std::string resources_;
    Json catalog_;
    Services services_;
};

// The body of the controller thread, with the application's services.
void run(std::string resources, std::string root, Proxy proxy, bridge::Receiver<Request> requests);
// The same with the services given.
void run(Services services, std::string resources, std::string root, Proxy proxy,
         bridge::Receiver<Request> requests);

// The catalogue in the built-in "catalog.js" text ("let products = [...];"); an empty array
// when there is none, it is not UTF-8 or does not parse.
Json read_catalog(std::optional<std::string_view> script);

// The page events made from one progress record.
Json download_event(uint32_t id, const Progress& record);
Json local_event(uint32_t id, const Progress& record, bool mapped);

}  // namespace vantoria_desktop::controller
