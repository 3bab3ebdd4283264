/*
 * Keeps secrets in a map keyed by service and account, and can make chosen operations fail on
 * chosen items. The four keychain operations take the lock, then pass through one common step that
 * counts the call and looks for an injected failure, and touch the items only if there is none.
 * The remaining methods arrange or inspect that state under the same lock, without being counted.
 */
#include "desktop/src/platform/keychain/memory_keychain.hpp"

namespace vantoria_desktop::platform::keychain {

// Expects the caller to hold the lock; taking it again here would deadlock, as the mutex is not
// recursive. Counting comes first so that failing calls are included.
Result<void> MemoryKeychain::injected(Operation operation, const Item& item) {
    ++counts_[operation];
    auto found = failures_.find({operation, item});
    if (found != failures_.end()) return vantoria_core::fail(found->second);
    return {};
}

Result<void> MemoryKeychain::prepare(const std::string& service, const std::string& account) {
    std::lock_guard guard(lock_);
    return injected(Operation::prepare, {service, account});
}

Result<std::optional<std::string>> MemoryKeychain::read(const std::string& service,
                                                        const std::string& account) {
    std::lock_guard guard(lock_);
    TRY(injected(Operation::read, {service, account}));
    auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

Result<void> MemoryKeychain::write(const std::string& service, const std::string& account,
                                   std::string_view secret) {
    std::lock_guard guard(lock_);
    // An injected failure returns here, leaving the stored secret as it was.
    TRY(injected(Operation::write, {service, account}));
    items_[{service, account}] = std::string(secret);
    return {};
}

Result<bool> MemoryKeychain::remove(const std::string& service, const std::string& account) {
    std::lock_guard guard(lock_);
    TRY(injected(Operation::remove, {service, account}));
    return items_.erase({service, account}) > 0;
}

void MemoryKeychain::fail(Operation operation, const Item& item, std::string message) {
    std::lock_guard guard(lock_);
    failures_[{operation, item}] = std::move(message);
}

void MemoryKeychain::heal() {
    std::lock_guard guard(lock_);
    // Stored items and call counts are kept.
    failures_.clear();
}

std::map<MemoryKeychain::Item, std::string> MemoryKeychain::items() const {
    std::lock_guard guard(lock_);
    // Returns a copy, so the caller can go through it without the lock.
    return items_;
}

void MemoryKeychain::set(const Item& item, std::string secret) {
    std::lock_guard guard(lock_);
    // Bypasses injected failures, so an item can be put in place even while writes to it are set
    // to fail.
    items_[item] = std::move(secret);
}

int MemoryKeychain::count(Operation operation) const {
    std::lock_guard guard(lock_);
    auto found = counts_.find(operation);
    return found == counts_.end() ? 0 : found->second;
}

}  // namespace vantoria_desktop::platform::keychain
