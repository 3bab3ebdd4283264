#include "desktop/src/controller/services.hpp"

#include "core/src/encoding/utf8.hpp"
#include "core/src/files/files.hpp"
#include "core/src/registration/product_hints.hpp"
#include "desktop/src/activation/authorization.hpp"
#include "desktop/src/browser/library_artwork.hpp"
#include "desktop/src/kontakt/command.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/discover.hpp"
#include "desktop/src/kontakt/inspect.hpp"
#include "desktop/src/kontakt/user_registration.hpp"
#include "desktop/src/native/native.hpp"
#include "desktop/src/platform_paths/platform_paths.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "privileged/kontakt/files.hpp"
#include "privileged/references/references.hpp"

namespace vantoria_desktop::controller {

namespace {

// The desktop's open tool: a folder goes to the file manager.
constexpr const char* open_tool = "/usr/bin/gio";

// The native checks of the platform layer.
class PlatformHosts : public NativeHosts {
  public:
    Result<std::vector<std::string>> kontakt_running() override {
        return native::kontakt_running();
    }
    Result<void> close_kontakt(const Control& control) override {
        return native::close_kontakt(control);
    }
    Result<void> ensure_idle() override { return native::ensure_idle(); }
};

constexpr const char* folder_gone_message = "Não foi possível abrir a pasta: ela não existe mais.";
constexpr const char* not_opened_message =
    "Não foi possível abrir a pasta: o gerenciador de arquivos não a abriu.";

// Opens the folder in the file manager; a failure names the folder and says why, not which
// program was asked.
Result<void> open_in_file_manager(const std::string& folder) {
    if (!vantoria_core::files::is_folder(folder))
        return vantoria_core::fail(vantoria_core::Error(folder_gone_message).naming(folder));
    auto opened = kontakt::command(open_tool, {"open", "--", folder});
    if (!opened && opened.error().is(vantoria_core::Error::Kind::os))
        return vantoria_core::fail(vantoria_core::concerning(folder, std::move(opened).error()));
    if (!opened)
        return vantoria_core::fail(vantoria_core::Error(not_opened_message).naming(folder));
    return {};
}

// A library registered through Kontakt's preference files first, else the folder that the
// system-wide registration records name.
std::optional<std::string> registered_folder(const std::string& folder_name) {
    if (auto folder = kontakt::discover_registered(folder_name)) return folder;
    if (auto record = references::find(folder_name)) return record->library;
    return std::nullopt;
}

// The system property list of a library, when there is one, must read back as a list with a
// ContentDir for the privileged step to remove it; a damaged one is named before anything is
// removed.
Result<void> readable_system_list(const std::string& name) {
    const std::string list = references::system_property_list(name);
    if (TRY(references::absent(list))) return {};
    auto registered = references::registered_path(name);
    if (!registered) return vantoria_core::fail(kontakt::naming(registered.error(), list));
    return {};
}

// The library's system property list or Service Center XML when it is there but cannot be read
// as what it should hold.
std::optional<std::string> damaged_system_record(const std::string& name) {
    if (!readable_system_list(name)) return references::system_property_list(name);
    const std::string xml = references::service_center_xml(name);
    if (references::absent(xml).value_or(true)) return std::nullopt;
    auto bytes = vantoria_privileged::kontakt::read(xml, vantoria_core::registration::nicnt_limit);
    if (!bytes || !vantoria_core::encoding::is_valid_utf8(*bytes) ||
        !vantoria_core::registration::parse(*bytes))
        return xml;
    return std::nullopt;
}

// The library installation of the transfer layer.
class TransferInstaller : public Installer {
  public:
    Result<Metadata> inspect(const std::string& folder, const std::string& version) override {
        return kontakt::inspect(folder, version);
    }
    Result<std::string> install_full(const InstallRequest& r) override {
        return transfer::install_full(r.source, r.destination, r.folder_name, r.control, r.options,
                                      r.progress, r.installed);
    }
    Result<void> index_download(const IndexRequest& r) override {
        return transfer::index_download(r.library, r.paths, r.control, r.options, r.progress);
    }
};

// Kontakt's preference files and system-wide registration records.
class KontaktRecords : public Records {
  public:
    std::optional<Metadata> find_reference(const std::string& name,
                                           const std::vector<std::string>& folders) override {
        return references::find_recorded(name, folders);
    }
    std::optional<std::string> find_registered(const std::string& folder_name) override {
        return registered_folder(folder_name);
    }
    Result<bool> records_absent(const std::string& name) override {
        return references::native_records_absent(name);
    }
    Result<void> register_user(const Metadata& record, const std::string& home) override {
        return kontakt::register_user(record, home);
    }
    Result<void> unregister_user(const Metadata& record, const std::string& home) override {
        return kontakt::unregister_user(record, home);
    }
    std::optional<Metadata> registered_identity(const std::string& name) override {
        return references::find_recorded(name, {});
    }
    std::optional<std::string> damaged_record(const std::string& name) override {
        return damaged_system_record(name);
    }
};

// The pictures of Kontakt's library browser, changed only while the music hosts are idle.
class BrowserArtwork : public Artwork {
  public:
    explicit BrowserArtwork(std::shared_ptr<NativeHosts> hosts)
        : idle_([hosts = std::move(hosts)] { return hosts->ensure_idle(); }) {}

    Result<std::vector<uint32_t>> install(const browser::ArtworkInstall& request) override {
        return browser::install(request, idle_);
    }
    Result<void> relocate(const ArtworkMove& m) override {
        return browser::relocate(m.registered, m.record, m.product, m.home, m.bookkeeping, idle_);
    }
    // The Kontakt versions whose caches were moved aside are of no use after an uninstallation.
    Result<void> uninstall(const ArtworkRemoval& r) override {
        TRY(browser::uninstall(r.record, r.product, r.home, r.bookkeeping, idle_));
        return {};
    }
    Result<void> check_removal(const ArtworkRemoval& r) override {
        TRY(kontakt::check_unregister_user(r.record, r.home));
        TRY(readable_system_list(r.record.name));
        return browser::check_uninstall(r.record, r.product, r.bookkeeping);
    }

  private:
    browser::IdleCheck idle_;
};

// The administrator right of the platform layer and the privileged writer.
class WriterStep : public PrivilegedStep {
  public:
    Result<void> authorize() override { return activation::prepare(); }
    Result<void> apply(const activation::Plan& plan, const std::string& resources) override {
        return plan.apply(resources);
    }
};

}  // namespace

std::shared_ptr<Artwork> browser_artwork(std::shared_ptr<NativeHosts> hosts) {
    return std::make_shared<BrowserArtwork>(std::move(hosts));
}

Services default_services() {
    Services services;
    services.open_accounts = [](const std::string& root) { return accounts::open(root); };
    services.native = std::make_shared<PlatformHosts>();
    services.open_folder = open_in_file_manager;
    services.commands = command_table();
    services.installer = std::make_shared<TransferInstaller>();
    services.records = std::make_shared<KontaktRecords>();
    services.artwork = browser_artwork(services.native);
    services.privileged = std::make_shared<WriterStep>();
    services.trash = [](const std::string& path) { return native::trash(path); };
    services.source_root = platform_paths::source_root();
    return services;
}

}  // namespace vantoria_desktop::controller
