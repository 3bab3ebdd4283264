#pragma once
// The account side as the controller sees it: the central-service client and who is signed in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/central/client.hpp"

namespace vantoria_desktop::accounts {

using vantoria_core::Result;
using vantoria_core::json::Json;

struct LocalAccounts {
    central::Client client;
    std::optional<std::string> signed_in;

    Result<void> login(const std::string& email, const std::string& password, bool remember);
    Result<void> logout();
    Result<void> verify(const std::string& code);
    Result<void> resend();
    // A failure is dropped: the caller goes on as if the service had accepted it.
    void cancel_verification();
    // No token is ever handed out here (the link goes by e-mail).
    Result<std::optional<std::string>> first_access_request(const std::string& email);
    Result<std::optional<std::string>> reset_request(const std::string& email);
    Result<void> reset_confirm(const std::string& token, const std::string& new_password,
                               const std::string& confirmation);
    Result<void> change_password(const std::string& password, const std::string& new_password,
                                 const std::string& confirmation);
    // The code goes by e-mail; the text returned is always empty.
    Result<std::string> email_request(const std::string& email, const std::string& password);
    Result<void> email_confirm(const std::string& code);
    Result<void> restore();
    Result<void> update(const std::vector<uint32_t>& owned, const std::vector<uint32_t>& installed);
    std::optional<Json> challenge() const { return client.challenge(); }

  private:
    // Sends one operation and then follows the client's account id.
    Result<void> refreshing(const std::string& op, Json members);
};

// Opens the client for the data root with nobody signed in.
Result<LocalAccounts> open(const std::string& data_root);
Result<LocalAccounts> open(const std::string& data_root, central::Settings settings);

// A generic "api" request; the whole reply is returned and nothing is taken over from it.
Result<Json> call(central::Client& client, const std::string& path, Json fields);

}  // namespace vantoria_desktop::accounts
