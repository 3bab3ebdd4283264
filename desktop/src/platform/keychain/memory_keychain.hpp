#pragma once
// A keychain held in memory, with failures that can be injected per operation and item. Used by
// tests and wherever no system keychain may be touched.
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "desktop/src/platform/keychain/keychain.hpp"

namespace vantoria_desktop::platform::keychain {

class MemoryKeychain final : public Keychain {
  public:
    enum class Operation { prepare, read, write, remove };
    using Item = std::pair<std::string, std::string>;  // service, account

    Result<void> prepare(const std::string& service, const std::string& account) override;
    Result<std::optional<std::string>> read(const std::string& service,
                                            const std::string& account) override;
    Result<void> write(const std::string& service, const std::string& account,
                       std::string_view secret) override;
    Result<bool> remove(const std::string& service, const std::string& account) override;

    // Every later call of `operation` on the item fails with `message` until healed.
    void fail(Operation operation, const Item& item, std::string message);
    void heal();

    std::map<Item, std::string> items() const;
    void set(const Item& item, std::string secret);
    // How many times `operation` was called (successful or not), over all items.
    int count(Operation operation) const;

  private:
    Result<void> injected(Operation operation, const Item& item);

    mutable std::mutex lock_;
    std::map<Item, std::string> items_;
    std::map<std::pair<Operation, Item>, std::string> failures_;
    std::map<Operation, int> counts_;
};

}  // namespace vantoria_desktop::platform::keychain
