#pragma once
// The purchase link: the maker's purchase page, opened in the user's browser.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/src/result/result.hpp"

namespace vantoria_desktop {

inline constexpr const char* open_failed_message = "Não foi possível abrir o navegador.";

// Opens the purchase address of the build with the system's open tool.
vantoria_core::Result<void> open_purchase();

// Runs `tool` with the arguments "open", "--" and the address, input and output connected to
// nothing, and waits; fails with open_failed_message unless it exits with status 0.
vantoria_core::Result<void> open_with(const std::string& tool, const std::string& address);

// Opens the purchase page off the main loop, one opening at a time: a request that comes while
// one runs is dropped (a page that posts openPurchase ten thousand times starts one browser).
// `done` is called on the opening's own thread with its outcome.
class PurchaseOpener {
  public:
    using Open = std::function<vantoria_core::Result<void>()>;
    using Done = std::function<void(vantoria_core::Result<void>)>;

    explicit PurchaseOpener(Open open);
    // Starts an opening; false when one runs already or no thread could be started.
    bool start(Done done);

  private:
    struct Shared {
        Open open;
        std::atomic<bool> running{false};
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace vantoria_desktop
