#pragma once
// The controller thread: it serves the page's job commands one after another, each ending with
// one Finished message, and talks to the page only through the main loop's proxy (events,
// dialogs) and the request queue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/authorization/authorization.hpp"
#include "core/src/pipeline/progress.hpp"
#include "core/src/result/page_text.hpp"
#include "desktop/src/bridge/messages.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/controller/account_files.hpp"
#include "desktop/src/controller/operation.hpp"
#include "desktop/src/controller/services.hpp"
#include "desktop/src/kontakt/identity.hpp"

namespace vantoria_desktop::controller {

// Why Kontakt has to close, asked before the step that needs it closed.
inline constexpr const char* close_for_installation =
    "Salve seu trabalho. Para concluir a instalação é necessário fechar o Kontakt 7 e 8."_tr;
inline constexpr const char* close_for_uninstallation =
    "Salve seu trabalho. Para concluir a desinstalação é necessário fechar o Kontakt 7 e 8."_tr;
inline constexpr const char* close_for_references =
    "Salve seu trabalho. Para atualizar os registros da biblioteca é necessário fechar o Kontakt 7 "
    "e 8."_tr;

using vantoria_core::pipeline::Progress;
using vantoria_core::pipeline::ProgressCallback;

inline constexpr const char* interrupted_message =
    "A operação foi interrompida. Reabra o aplicativo antes de tentar novamente.";
inline constexpr const char* operation_cancelled_message = "Operação cancelada.";
inline constexpr const char* window_closed_message = "Janela fechada";
inline constexpr const char* job_cancelled_message =
    "Instalação cancelada. Você pode concluir ou descartar a pendência.";

using central::sign_in_first_message;

// A button of a question: the id its answer carries, the label the user reads.
struct Button {
    std::string id;
    std::string label;
};
// The button that declines a question (bridge::cancel_choice).
Button cancel_button();
// The failure of an operation whose question the user declined.
vantoria_core::Error declined();
inline constexpr const char* library_not_found_message = "Biblioteca não encontrada.";
inline constexpr const char* bad_place_message = "Local da instalação inválido.";
inline constexpr const char* not_the_library_message =
    "A pasta registrada não é a pasta desta biblioteca. Clique em “Apontar local correto” e "
    "selecione a pasta que contém o NICNT";
// The same for an installation that did not finish, whose card offers no relocation.
inline constexpr const char* unfinished_not_the_library_message =
    "A pasta desta instalação não é a pasta desta biblioteca. Clique em “Cancelar instalação” "
    "para recomeçar.";
// Said, naming that installation's folder, where Kontakt's records are another installation's.
inline constexpr const char* kept_elsewhere_message =
    "Os registros do Kontakt desta biblioteca são da instalação em outra pasta e ficam como "
    "estão; nada dela será alterado: ";
inline constexpr const char* holds_library_message = "Este destino contém outra biblioteca: ";
inline constexpr const char* copy_holds_library_message = "Esta cópia contém outra biblioteca: ";
inline constexpr const char* folder_holds_library_message =
    "A pasta desta biblioteca contém outra biblioteca: ";

// The product ids of a JSON array: the elements that are whole numbers without sign, fraction
// or exponent below 2^32, in order, duplicates kept. Anything but an array gives none.
std::vector<uint32_t> ids(const Json& value);
// A single product id by the same rule; anything else counts as 0.
uint32_t product_id(const Json& value);
// The JSON array of a list of product ids.
Json id_array(const std::vector<uint32_t>& list);

// A state file's JSON value: `fallback` when the path does not exist (links followed), else the
// whole file (links, shared and special files and files above 16 MiB refused) parsed.
Result<Json> read_json(const std::string& path, Json fallback);

// Whether a library folder (canonical) lies where every command accepts one: three names below
// the root at least, outside the local library source folder.
bool acceptable_place(const std::string& canonical);

// Keeps the name, HU and JDX of the library an installation of the product read, by which every
// later command knows the product's library.
Result<void> keep_identity(const AccountFiles& files, uint32_t id, const Metadata& record);

// Whether a catalogue entry is the product's: its "id" is that id by the same rule.
bool matches(const Json& entry, uint32_t id);
// The ids the catalogue lists, in the order given.
std::vector<uint32_t> catalog_owned(const std::vector<uint32_t>& list, const Json& catalog);

// The controller's state. Lives on the controller thread for the whole run, never shared.
class App {
  public:
    App(accounts::LocalAccounts accounts, Proxy proxy, std::string root, std::string resources,
        Json catalog, Services services);

    // Carries out one job command.
    Result<void> command(Json command, ControlHandle control);
    // Installs a library, or runs one of the variants of the installation.
    Result<void> install(uint32_t id, Operation action, ControlHandle control);

    // Hands one event to the main loop; dropped when the loop is closed.
    void send(Json event) const;
    // {type:"progress", id, percent:98, phase:"registration", message}
    void progress(uint32_t id, const std::string& message) const;
    // Asks the main thread and waits for its answer.
    Result<Json> ui(Json request) const;
    // The id of the chosen button; an answer that is not a text counts as the cancel button's.
    Result<std::string> ask(const std::string& title, const std::string& description,
                            const std::vector<Button>& buttons) const;
    // The chosen folder; nothing chosen fails with "Operação cancelada.".
    Result<std::string> pick(const std::string& title, const std::string& initial) const;
    // Removes an installed library from this computer; the purchase stays on the account.
    Result<void> uninstall(uint32_t id, const ControlHandle& control);
    Result<void> uninstall_here(uint32_t id, const std::string& folder, bool to_trash);
    // Repairs a library whose recorded folder is gone: Kontakt is pointed at the folder the user
    // picks (relocation), or Kontakt's records of the library are removed and the controller
    // forgets it.
    Result<void> repair_reference(uint32_t id, bool relocation, const ControlHandle& control);

    // The library a product is: as its installations here read it, else the catalogue's name with
    // the HU and JDX of Kontakt's records of that name when they hold it.
    kontakt::Identity library_identity(uint32_t id) const;
    // Whether the folder's top holds the product's library now (`kontakt::holds`).
    bool holds_library(uint32_t id, const std::string& folder) const;
    // The folder at which Kontakt's system-wide records hold the product's library when that is
    // another folder than `folder` and holds the library now: those records are another
    // installation's (another account's, on this computer), which the commands of this one keep.
    std::optional<std::string> registered_elsewhere(uint32_t id, const std::string& folder) const;
    // The check made just before a step reads, moves to the Trash, replaces or updates in place
    // the library folder the records name: its top must hold the product's library at that
    // moment. A folder without a library is refused saying how to point the library at its
    // folder again; one holding another library, naming that library.
    Result<void> recorded_library(uint32_t id, const std::string& folder,
                                  const char* not_there = not_the_library_message) const;
    // A library folder to be made, replaced or registered lies neither inside the Trash nor
    // inside another library's folder (one with a NICNT at its top, or another product's
    // recorded or unfinished folder), and holds no other product's folder below it. A copy of a
    // library that the user put inside the folder is left alone by the commands that keep the
    // folder; those that move it whole ask `holds_no_other_library` first.
    Result<void> apart_from_other_libraries(uint32_t id, const std::string& library) const;
    // No other library lies below the folder, neither a NICNT below its top, nor another
    // product's folder, nor another product's unfinished download (its partial files) (a step
    // that moves it to the Trash would take that library along, a copy would bring it); refused
    // with `message` and the library found, naming its folder.
    Result<void> holds_no_other_library(uint32_t id, const std::string& library,
                                        const char* message = holds_library_message) const;

    // Quits Kontakt with the user's consent and makes sure no music host runs; `why` says what
    // Kontakt has to close for (one of the texts below).
    Result<void> close_hosts(const Control& control, const char* why = close_for_installation);

    // The signed-in account's folder and its state files (every use checks the folder afresh:
    // "Faça login primeiro." while nobody is signed in).
    AccountFiles account_root() const { return {accounts_, root_}; }
    // Removes everything the controller and the client know about one installation.
    // `own_only` keeps the computer's release and download records, which another account's
    // installation holding Kontakt's records still has.
    Result<void> forget_installation(uint32_t id, bool own_only = false);

    // The account's lists as the state document shows them.
    std::vector<uint32_t> owned() const;
    std::vector<uint32_t> installed() const;
    std::vector<uint32_t> missing() const;
    // Whether Kontakt's system-wide records hold the library at a folder that no longer holds
    // it, while this account records no folder of it.
    bool astray_in_kontakt(uint32_t id) const;
    // The products the account lists as installed: each registration completed and not undone,
    // whatever a job under way since or a folder says. The lists the account keeps are made from
    // this one, never from the installed list shown, which leaves out a library whose job is
    // under way or whose folder is gone.
    std::vector<uint32_t> registered_ids() const;
    // Whether the account lists the product as installed.
    bool registered(uint32_t id) const;
    // A copy of the product's catalogue entry.
    Result<Json> metadata(uint32_t id) const;
    // The state document of the account, and the event that carries it to the page.
    Json state() const;
    void state_event() const;
    // The state document for an event that carries it to the page (a state event, a job's
    // outcome); the refreshes that follow compare the folders with the ones it shows.
    Json shown_state() const;
    // The state event, sent only when an installed library's folder went away or came back
    // since the page was last sent the state; asked for when the window regains the focus.
    void refresh_state() const;

    // Takes over the catalogue and the owned products from the central service and records
    // owned libraries found already registered on this computer; returns the service's reply.
    Result<Json> sync();
    // Answers the page's "state": the pending verification, or the synchronised state.
    Result<void> auth_state();

    // Carries out a privileged "register" or "unregister" of a library for one installation.
    Result<void> privileged_step(vantoria_core::authorization::Operation operation,
                                 uint32_t product, const Metadata& record,
                                 const std::string& installation) const;

    // Progress callbacks for the download and the local installation of one product.
    ProgressCallback download_progress(uint32_t id) const;
    ProgressCallback local_progress(uint32_t id, bool mapped) const;

    accounts::LocalAccounts& accounts() { return accounts_; }
    const accounts::LocalAccounts& accounts() const { return accounts_; }
    // The central service's client of the accounts.
    central::Client& client() { return accounts_.client; }
    const central::Client& client() const { return accounts_.client; }
    const Proxy& proxy() const { return proxy_; }
    const std::string& root() const { return root_; }
    const std::string& resources() const { return resources_; }
    const Services& services() const { return services_; }
    Json& catalog() { return catalog_; }
    const Json& catalog() const { return catalog_; }

  private:
    // The two halves of `sync`: the central request, and what is taken over from its reply.
    Result<Json> session();
    Result<void> take_over(const Json& reply);

    // The installed and missing lists of the last state event sent.
    mutable Json shown_folders_;

    accounts::LocalAccounts accounts_;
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
