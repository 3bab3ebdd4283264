/*
 * Runs the account operations of the desktop program by sending named requests through the central
 * client. Operations that can change who is signed in go through refreshing(), which copies the
 * client's account id into signed_in; plain mail requests call the client directly and leave
 * signed_in alone. open() starts with signed_in empty, so a session kept by the client shows up
 * only after restore() or another refreshing call.
 */
#include "desktop/src/accounts/local_accounts.hpp"

namespace vantoria_desktop::accounts {

// Reads the account id after the request and before looking at its outcome, so signed_in matches
// the client even when the operation failed.
Result<void> LocalAccounts::refreshing(const std::string& op, Json members) {
    auto sent = client.action(op, std::move(members));
    signed_in = client.account_id();
    if (!sent) return std::unexpected(std::move(sent).error());
    return {};
}

Result<void> LocalAccounts::login(const std::string& email, const std::string& password,
                                  bool remember) {
    return refreshing("login", {{"email", email}, {"password", password}, {"remember", remember}});
}

Result<void> LocalAccounts::logout() {
    return refreshing("logout", Json::object());
}

Result<void> LocalAccounts::verify(const std::string& code) {
    return refreshing("verify", {{"code", code}});
}

Result<void> LocalAccounts::resend() {
    return refreshing("resend", Json::object());
}

// signed_in is still brought up to date, although the error is discarded.
void LocalAccounts::cancel_verification() {
    // The page goes back to the sign-in whatever the service answers; a failure is dropped.
    (void)refreshing("cancel", Json::object());
}

// Success is an empty optional; a failed request returns early through TRY.
Result<std::optional<std::string>> LocalAccounts::first_access_request(const std::string& email) {
    TRY(client.action("first_access_request", {{"email", email}}));
    return std::nullopt;
}

Result<std::optional<std::string>> LocalAccounts::reset_request(const std::string& email) {
    TRY(client.action("reset_request", {{"email", email}}));
    return std::nullopt;
}

// Both entries of the new password are sent as they are; they are not compared here.
Result<void> LocalAccounts::reset_confirm(const std::string& token, const std::string& new_password,
                                          const std::string& confirmation) {
    return refreshing(
        "reset_confirm",
        {{"token", token}, {"newPassword", new_password}, {"confirmation", confirmation}});
}

Result<void> LocalAccounts::change_password(const std::string& password,
                                            const std::string& new_password,
                                            const std::string& confirmation) {
    // The operation is called "password" on the wire, unlike the method.
    return refreshing(
        "password",
        {{"password", password}, {"newPassword", new_password}, {"confirmation", confirmation}});
}

Result<std::string> LocalAccounts::email_request(const std::string& email,
                                                 const std::string& password) {
    TRY(client.action("email_request", {{"email", email}, {"password", password}}));
    return std::string();
}

Result<void> LocalAccounts::email_confirm(const std::string& code) {
    return refreshing("email_confirm", {{"code", code}});
}

Result<void> LocalAccounts::restore() {
    // The outcome is held back until signed_in has been updated, as in refreshing().
    auto restored = client.restore();
    signed_in = client.account_id();
    return restored;
}

Result<void> LocalAccounts::update(const std::vector<uint32_t>& owned,
                                   const std::vector<uint32_t>& installed) {
    client.update(owned, installed);
    return {};
}

Result<LocalAccounts> open(const std::string& data_root) {
    // The braces fill the members in declaration order, client first and then signed_in.
    return LocalAccounts{TRY(central::Client::open(data_root)), std::nullopt};
}

Result<LocalAccounts> open(const std::string& data_root, central::Settings settings) {
    return LocalAccounts{TRY(central::Client::open(data_root, std::move(settings))), std::nullopt};
}

// The caller's fields are nested under "fields", so their names cannot clash with "op" and "path".
// No LocalAccounts is involved, so signed_in is not updated.
Result<Json> call(central::Client& client, const std::string& path, Json fields) {
    auto reply =
        TRY(client.exchange({{"op", "api"}, {"path", path}, {"fields", std::move(fields)}}, true));
    return std::move(reply.document);
}

}  // namespace vantoria_desktop::accounts
