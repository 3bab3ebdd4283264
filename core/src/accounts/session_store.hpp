#pragma once
// A store for one JSON document, such as the saved sign-in or the device key.
#include <optional>

#include "core/src/json/json.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_core::accounts {

class SessionStore {
  public:
    virtual ~SessionStore() = default;
    // The stored document, or nothing when none is stored.
    virtual Result<std::optional<json::Json>> load() = 0;
    virtual Result<void> save(const json::Json& document) = 0;
    // Removes the stored document; succeeds also when there is none.
    virtual Result<void> clear() = 0;
};

}  // namespace vantoria_core::accounts
