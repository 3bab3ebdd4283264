#include "desktop/src/controller/services.hpp"

namespace vantoria_desktop::controller {

namespace {

// Until the account side exists nobody can be signed in, so there is no sign-in to restore.
class NoAccounts : public AccountSide {
  public:
    Result<void> restore() override { return {}; }
};

class UnavailableHosts : public NativeHosts {
  public:
    Result<std::vector<std::string>> kontakt_running() override {
        return vantoria_core::fail(unavailable_message);
    }
    Result<void> close_kontakt(const Control&) override {
        return vantoria_core::fail(unavailable_message);
    }
    Result<void> ensure_idle() override { return vantoria_core::fail(unavailable_message); }
};

}  // namespace

Services default_services() {
    Services services;
    services.open_accounts = [](const std::string&) -> Result<std::unique_ptr<AccountSide>> {
        return std::make_unique<NoAccounts>();
    };
    services.native = std::make_shared<UnavailableHosts>();
    return services;
}

}  // namespace vantoria_desktop::controller
