// Sign-in, e-mail codes, password resets, saved sign-ins and the signed-in account's own
// requests.
#include <openssl/rand.h>

#include <cstdio>
#include <ctime>

#include "tests/support/devservice/profile.hpp"
#include "tests/support/devservice/service_state.hpp"

namespace vantoria_devservice {
namespace {

// How long an e-mail code stays valid, and how soon a new one may be asked for.
constexpr long long code_lifetime = 600;
constexpr long long resend_wait = 30;
// A CPF names one customer.
constexpr const char* cpf_taken = "CPF já cadastrado para outro cliente.";

// A profile's CPF when it holds one as text; a profile of another shape holds none.
std::string cpf_of(const Json& profile) {
    if (!profile.is_object()) return {};
    auto cpf = profile.find("cpf");
    return cpf != profile.end() && cpf->is_string() ? cpf->get<std::string>() : std::string();
}

long long now_seconds() {
    return static_cast<long long>(time(nullptr));
}

std::string random_code() {
    unsigned char raw[4];
    RAND_bytes(raw, sizeof raw);
    // Joins the four bytes into one 32-bit number and keeps the last six decimal digits: bytes 00
    // 0F 42 6A are 1000042, which leaves 42.
    uint32_t value =
        (uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3]) %
        1000000;
    char text[8];
    // Zero padding keeps the code at six characters, so 42 becomes "000042"; with the closing nul
    // it needs seven of the eight bytes.
    snprintf(text, sizeof text, "%06u", value);
    return text;
}

}  // namespace

// Scans the accounts for an exact match and returns the id, since accounts are keyed by id and not
// by address.
std::optional<std::string> DevService::State::find_email(const std::string& email) const {
    for (const auto& [id, record] : accounts)
        if (text_of(record, "email") == email) return id;
    return std::nullopt;
}

// Picks the fields that may leave the service; password, codes and profile stay out. The id must
// exist, because at throws for an unknown one.
Json DevService::State::public_account(const std::string& id) const {
    const Json& record = accounts.at(id);
    return {{"id", id},
            {"email", record.value("email", "")},
            {"name", record.value("name", "")},
            {"owned", record.value("owned", Json::array())}};
}

Reply DevService::State::sign_in(Device& device, const std::string& account, bool remember) {
    device.account = account;
    device.pending.reset();
    if (remember) {
        // A token the device already holds is used again, which is how a restored sign-in keeps
        // the token it came with.
        if (!device.saved_token) device.saved_token = random_hex(24);
        saved[*device.saved_token] = account;
    }
    return {};
}

// What every successful reply says about this device's sign-in.
void DevService::State::decorate(const Device& device, Reply& reply) const {
    if (device.account) {
        reply.document["account"] = public_account(*device.account);
        if (device.saved_token) reply.document["saved"] = {{"token", *device.saved_token}};
    }
    // Present while a sign-in waits for its code. The address is read from the account, as the
    // pending entry holds only the id.
    if (device.pending) {
        reply.document["challenge"] = {
            {"email", text_of(accounts.at(device.pending->account), "email")},
            {"length", 6},
            {"expires", device.pending->expires},
            {"resendAt", device.pending->resend_at}};
    }
}

Reply DevService::State::login(Call& call) {
    Device& device = call.device;
    const Json& body = call.body;
    auto id = find_email(text_of(body, "email"));
    // An unknown address and a wrong password get the same refusal, so the reply does not tell
    // which it was. The id is tested first because the account is looked up through it.
    if (!id || text_of(accounts.at(*id), "password") != text_of(body, "password"))
        return refuse(401, wrong_login);
    bool remember = body.value("remember", false);
    if (accounts.at(*id).value("verify", false)) {
        // An account that asks for a code is not signed in yet, so an earlier sign-in on this
        // device ends here. The choice to be remembered waits in the pending entry for verify.
        device.account.reset();
        // At second 1000 the code is good until 1600 and the resend time is 1030.
        device.pending = Device::Pending{*id, remember, now_seconds() + code_lifetime,
                                         now_seconds() + resend_wait};
        return {};
    }
    return sign_in(device, *id, remember);
}

Reply DevService::State::verify(Call& call) {
    Device& device = call.device;
    const Json& body = call.body;
    // The comparison is strict, so a code still counts during the very second it expires.
    if (!device.pending || now_seconds() > device.pending->expires)
        return refuse(400, code_expired);
    // The expected code is a field of the account, not a generated one. A wrong entry leaves the
    // challenge open for another try.
    if (text_of(body, "code") != text_of(accounts.at(device.pending->account), "code"))
        return refuse(400, wrong_code);
    return sign_in(device, device.pending->account, device.pending->remember);
}

Reply DevService::State::resend(Call& call) {
    Device& device = call.device;
    if (!device.pending) return refuse(400, code_expired);
    // Both times restart from now; the code itself stays the same, since verify reads it from the
    // account.
    device.pending->expires = now_seconds() + code_lifetime;
    device.pending->resend_at = now_seconds() + resend_wait;
    return {};
}

Reply DevService::State::cancel(Call& call) {
    call.device.pending.reset();
    return {};
}

Reply DevService::State::reset_request(Call& call) {
    const Json& body = call.body;
    // The reply is the same whether or not the address is known. A token exists only for a known
    // one, and it is kept in the state and not sent back.
    if (auto id = find_email(text_of(body, "email"))) {
        last_reset_token = random_hex(16);
        reset_tokens[last_reset_token] = *id;
    }
    return {200, {{"result", {{"sent", true}}}}};
}

Reply DevService::State::reset_confirm(Call& call) {
    Device& device = call.device;
    const Json& body = call.body;
    auto token = reset_tokens.find(text_of(body, "token"));
    if (token == reset_tokens.end()) return refuse(400, bad_link);
    std::string password = text_of(body, "newPassword");
    // Checked before the token is used up, so a refused password leaves the link valid for another
    // attempt.
    if (password.empty() || password != text_of(body, "confirmation"))
        return refuse(400, passwords_differ);
    // Copied first, because erasing the entry destroys the id it holds.
    std::string id = token->second;
    reset_tokens.erase(token);
    accounts.at(id)["password"] = password;
    return sign_in(device, id, false);
}

Reply DevService::State::restore(Call& call) {
    Device& device = call.device;
    const Json& body = call.body;
    // A request without a saved object is given an empty one, so the lookup still has something to
    // read from.
    auto token = saved.find(text_of(body.value("saved", Json::object()), "token"));
    if (token == saved.end()) return refuse(401, session_expired);
    // Takes over the token that was presented, so sign_in finds it and does not create a second
    // one for the same sign-in.
    device.saved_token = token->first;
    return sign_in(device, token->second, true);
}

Reply DevService::State::logout(Call& call) {
    Device& device = call.device;
    // Has to come before the device is reset, which would lose the token. The reset also drops a
    // waiting challenge and an unconfirmed address change.
    if (device.saved_token) saved.erase(*device.saved_token);
    device = Device{};
    return {};
}

Reply DevService::State::change_password(Call& call) {
    Device& device = call.device;
    const Json& body = call.body;
    // Needs a signed-in device, since the account id is read without a test.
    Json& record = accounts.at(*device.account);
    if (text_of(body, "password") != text_of(record, "password")) return refuse(400, wrong_login);
    std::string password = text_of(body, "newPassword");
    if (password.empty() || password != text_of(body, "confirmation"))
        return refuse(400, passwords_differ);
    record["password"] = password;
    return {};
}

Reply DevService::State::email_request(Call& call) {
    Device& device = call.device;
    const Json& body = call.body;
    Json& record = accounts.at(*device.account);
    if (text_of(body, "password") != text_of(record, "password")) return refuse(400, wrong_login);
    // The search covers all accounts, the caller's own included, so asking for the current address
    // is refused too.
    if (find_email(text_of(body, "email"))) return refuse(400, bad_email);
    last_email_code = random_code();
    // The new address waits on the device with its code; the account keeps the old one until
    // email_confirm.
    device.email_change = Device::EmailChange{text_of(body, "email"), last_email_code};
    return {};
}

Reply DevService::State::email_confirm(Call& call) {
    Device& device = call.device;
    const Json& body = call.body;
    Json& record = accounts.at(*device.account);
    // A wrong code leaves the change waiting, while a right one is used up below.
    if (!device.email_change || device.email_change->code != text_of(body, "code"))
        return refuse(400, wrong_code);
    record["email"] = device.email_change->email;
    device.email_change.reset();
    return {};
}

// Routes the "path" text to a handler with the signed-in account's record. An unknown path is
// refused before the account is read. Missing fields arrive as null, so handlers must not assume
// an object.
Reply DevService::State::api(Call& call) {
    using Path = Reply (State::*)(Json & record, const Json& fields);
    static const std::map<std::string, Path, std::less<>> paths = {
        {"session", &State::session},
        {"profile", &State::profile},
        {"installation-complete", &State::installation_complete},
    };
    auto path = paths.find(text_of(call.body, "path"));
    if (path == paths.end()) return refuse(404, bad_request);
    return (this->*path->second)(accounts.at(*call.device.account),
                                 call.body.value("fields", Json()));
}

Reply DevService::State::session(Json& record, const Json&) {
    Reply reply{200, {{"catalog", catalog}, {"owned", record["owned"]}}};
    // Only a profile the service keeps revisions of is handed out for editing.
    if (record.contains("profile") && record["profile"].contains("revision") &&
        record["profile"]["revision"].is_number_integer())
        reply.document["profile"] = record["profile"];
    return reply;
}

Reply DevService::State::profile(Json& record, const Json& fields) {
    // Edits a copy, so a refusal by save_profile or a CPF conflict leaves the stored profile as it
    // was. An empty text from save_profile means the edit was accepted.
    Json profile = record["profile"];
    std::string refused = save_profile(profile, fields);
    if (!refused.empty()) return refuse(409, refused.c_str());
    const std::string cpf = cpf_of(profile);
    // The account itself is left out by address, so saving an unchanged CPF does not conflict with
    // itself. An empty CPF conflicts with nobody.
    for (const auto& [id, other] : accounts)
        if (&other != &record && !cpf.empty() && other.contains("profile") &&
            cpf_of(other["profile"]) == cpf)
            return refuse(409, cpf_taken);
    record["profile"] = std::move(profile);
    return {200, {{"profile", record["profile"]}}};
}

Reply DevService::State::installation_complete(Json& record, const Json& fields) {
    if (fields.is_object() && fields.contains("product")) {
        // Each report is appended, so a product reported twice is listed twice.
        record["installed"].push_back(fields["product"]);
        // Only an unsigned number can release something; a product given as text is recorded and
        // nothing more. A report without a product is still answered with ok.
        if (fields["product"].is_number_unsigned()) release_next(fields["product"].get<uint64_t>());
    }
    return {200, {{"ok", true}}};
}

}  // namespace vantoria_devservice
