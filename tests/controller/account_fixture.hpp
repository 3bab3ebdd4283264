#pragma once
// An App of the controller with real local accounts: against the development service in this
// process (signed in or not), or offline, where nothing ever answers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/src/json/json.hpp"
#include "desktop/src/controller/controller.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace vantoria_test {

using vantoria_core::json::Json;
using vantoria_desktop::platform::keychain::MemoryKeychain;

// Client settings for a service that is never reached: nothing listens at the address.
inline vantoria_desktop::central::Settings offline_settings(
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>()) {
    vantoria_desktop::central::Settings settings;
    settings.base_url = "https://127.0.0.1:9/vantoria";
    settings.api_timeout = std::chrono::seconds(2);
    settings.storage_timeout = std::chrono::seconds(2);
    settings.keychain = std::move(keychain);
    settings.machine = [] {
        return vantoria_core::Result<std::string>(vantoria_devservice::test_machine);
    };
    return settings;
}

// Opens the local accounts in the data root the controller is given.
inline auto accounts_with(vantoria_desktop::central::Settings settings) {
    return [settings](const std::string& root) {
        return vantoria_desktop::accounts::open(root, settings);
    };
}

// Opens offline local accounts in a temporary folder of their own, whatever data root the
// controller is given (for tests whose data root is never touched).
inline auto offline_accounts() {
    auto folder = std::make_shared<TempDir>();
    return [folder](const std::string&) {
        return vantoria_desktop::accounts::open(*folder / "data", offline_settings());
    };
}

// The seed of the development service plus accounts whose ids are not plain hyphenated UUIDs.
inline Json seed_with(Json extra_accounts) {
    Json seed = vantoria_devservice::test_seed();
    for (auto& account : extra_accounts)
        seed["accounts"].push_back(account);
    return seed;
}

// An App signed in (or not) at the development service, its events read from a channel.
struct AppFixture {
    TempDir temp;
    std::string root = temp / "data";
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    vantoria_devservice::DevService service;
    vantoria_desktop::bridge::Receiver<vantoria_desktop::Message> messages;
    std::optional<vantoria_desktop::controller::App> app;

    std::chrono::milliseconds api_timeout;

    explicit AppFixture(Json seed = vantoria_devservice::test_seed(),
                        vantoria_desktop::controller::Services services =
                            vantoria_desktop::controller::default_services(),
                        std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : service(options(std::move(seed))), api_timeout(timeout) {
        auto [sender, receiver] = vantoria_desktop::bridge::channel<vantoria_desktop::Message>();
        messages = std::move(receiver);
        auto accounts = MUST(vantoria_desktop::accounts::open(root, settings()));
        app.emplace(std::move(accounts), vantoria_desktop::Proxy(std::move(sender), nullptr), root,
                    temp / "Resources", Json::array(), std::move(services));
    }

    vantoria_desktop::central::Settings settings() const {
        auto settings = vantoria_devservice::client_settings(service, keychain);
        settings.api_timeout = api_timeout;
        return settings;
    }
    static vantoria_devservice::Options options(Json seed) {
        vantoria_devservice::Options o;
        o.seed = std::move(seed);
        return o;
    }

    void login(const std::string& email = "ana@example.com",
               const std::string& password = "senha-ana") {
        MUST(app->accounts().login(email, password, false));
    }
    // The folder of the signed-in test account "ana".
    std::string account_folder() const { return root + "/" + vantoria_devservice::ana_id; }
    void write(const std::string& name, std::string_view content) const {
        MUST(app->account_root().folder());
        write_file(account_folder() + "/" + name, content);
    }
    std::string read(const std::string& name) const {
        return read_file(account_folder() + "/" + name);
    }
    // The next event the App sent; null when none is queued.
    Json next_event() {
        auto message = messages.try_recv();
        if (!message) return nullptr;
        auto* emit = std::get_if<vantoria_desktop::Emit>(&*message);
        return emit ? emit->event : Json("not an event");
    }
};

}  // namespace vantoria_test
