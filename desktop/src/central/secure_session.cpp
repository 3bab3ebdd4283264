/*
 * Keeps one JSON session document in the system's keychain, under a service name and an account
 * made from the account path. Loading reads the current item and, only when there is none, moves
 * over an item kept under the legacy service. Saving writes the current item alone, while clearing
 * removes both. Keychain failures after creation are replaced by fixed messages for the user.
 */
#include "desktop/src/central/secure_session.hpp"

#include "core/src/encoding/utf8.hpp"

namespace vantoria_desktop::accounts {
namespace {

using vantoria_core::fail;

constexpr const char* invalid_message = "Sessão inválida no armazenamento seguro.";
constexpr const char* access_message = "Não foi possível acessar o armazenamento seguro de sessão.";
constexpr const char* migrate_message = "Não foi possível migrar as credenciais com segurança.";
constexpr const char* finish_migration_message =
    "Não foi possível concluir a migração das credenciais.";
constexpr const char* save_message = "Não foi possível salvar a sessão com segurança.";
constexpr const char* clear_message = "Não foi possível remover a sessão salva.";

// The parser's own error is dropped for the fixed message.
Result<Json> parse_secret(const std::string& bytes) {
    auto document = vantoria_core::json::parse(bytes);
    if (!document) return fail(invalid_message);
    return std::move(*document);
}

}  // namespace

SecureSession::SecureSession(platform::keychain::KeychainHandle keychain, Entry current,
                             std::optional<Entry> legacy)
    : keychain_(std::move(keychain)), current_(std::move(current)), legacy_(std::move(legacy)) {}

// Both entries are prepared before a session exists, so a failure there yields no session. An
// empty legacy_service leaves legacy_ unset, which turns migration off.
Result<SecureSession> SecureSession::create(const std::string& account_path,
                                            platform::keychain::KeychainHandle keychain,
                                            const std::string& legacy_service) {
    std::string account = vantoria_core::encoding::utf8_lossy(account_path);
    Entry current{keychain_service, account};
    TRY(keychain->prepare(current.service, current.account));
    std::optional<Entry> legacy;
    if (!legacy_service.empty()) {
        legacy = Entry{legacy_service, account};
        TRY(keychain->prepare(legacy->service, legacy->account));
    }
    return SecureSession(std::move(keychain), std::move(current), std::move(legacy));
}

// Three outcomes: an error, an empty value when no session is stored, or the document. A current
// item that does not parse is an error and does not fall back to the legacy one.
Result<std::optional<Json>> SecureSession::load() {
    auto stored = keychain_->read(current_.service, current_.account);
    if (!stored) return fail(access_message);
    if (*stored) return TRY(parse_secret(**stored));
    return migrate();
}

// Moves an item of the earlier release's service to the current one, bytes unchanged.
Result<std::optional<Json>> SecureSession::migrate() {
    if (!legacy_) return std::nullopt;
    auto stored = keychain_->read(legacy_->service, legacy_->account);
    if (!stored) return fail(access_message);
    if (!*stored) return std::nullopt;
    // Parsed before anything is written, so a malformed item is not carried over.
    Json document = TRY(parse_secret(**stored));
    if (!keychain_->write(current_.service, current_.account, **stored))
        return fail(migrate_message);
    // Removed only after the write succeeded, so the credentials exist in at least one place
    // throughout. If the removal fails, the copy already stands and the next load() finds it
    // without coming here.
    auto removed = keychain_->remove(legacy_->service, legacy_->account);
    if (!removed || !*removed) return fail(finish_migration_message);
    return document;
}

Result<void> SecureSession::save(const Json& document) {
    if (!keychain_->write(current_.service, current_.account, vantoria_core::json::dump(document)))
        return fail(save_message);
    return {};
}

Result<void> SecureSession::clear() {
    // The legacy item goes first: were the current one removed and this step then failed, the next
    // load() would migrate the old session back. Finding no item to remove is not a failure here.
    if (legacy_ && !keychain_->remove(legacy_->service, legacy_->account))
        return fail(clear_message);
    if (!keychain_->remove(current_.service, current_.account)) return fail(clear_message);
    return {};
}

}  // namespace vantoria_desktop::accounts
