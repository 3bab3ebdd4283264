#include "desktop/src/controller/services.hpp"

#include "desktop/src/native/native.hpp"

namespace vantoria_desktop::controller {

namespace {

// The local accounts join the controller together with the state document they feed; until
// then nobody can be signed in, so there is no sign-in to restore.
class NoAccounts : public AccountSide {
  public:
    Result<void> restore() override { return {}; }
};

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

}  // namespace

Services default_services() {
    Services services;
    services.open_accounts = [](const std::string&) -> Result<std::unique_ptr<AccountSide>> {
        return std::make_unique<NoAccounts>();
    };
    services.native = std::make_shared<PlatformHosts>();
    return services;
}

}  // namespace vantoria_desktop::controller
