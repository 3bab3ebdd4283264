// Account operations: what a reply says about the signed-in account, the pending challenge and
// the saved sign-in is taken over after every operation.

#include "core/src/files/files.hpp"
#include "core/src/json/json.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/random/random.hpp"
#include "desktop/src/central/client.hpp"

namespace vantoria_desktop::central {
namespace {

using vantoria_core::paths::join;

// installations.json is small; anything larger is not read.
constexpr size_t installations_cap = 8 * 1024 * 1024;

using vantoria_core::json::member;

// A product id written in decimal: digits, one optional leading "+", below 2^32.
std::optional<uint32_t> product_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

Json id_array(const std::vector<uint32_t>& ids) {
    Json array = Json::array();
    for (uint32_t id : ids)
        array.push_back(id);
    return array;
}

}  // namespace

void Client::take_account(const Json& reply) {
    const Json* account = member(reply, "account");
    if (account && account->is_object()) {
        account_ = *account;
        const Json* id = member(*account, "id");
        account_id_ = id && id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt;
    } else {
        account_.reset();
        account_id_.reset();
    }
    const Json* challenge = member(reply, "challenge");
    if (challenge && challenge->is_object()) {
        challenge_ = *challenge;
        (*challenge_)["central"] = true;
    } else {
        challenge_.reset();
    }
}

// The installed ids: members of the account's installations.json whose folder exists. The
// account id names a folder only when it reads as a UUID.
void Client::rebuild_installed() {
    installed_.clear();
    if (!account_id_ || !vantoria_core::random::is_uuid(*account_id_)) return;
    std::string folder = join(data_dir_, *account_id_);
    if (!vantoria_core::files::is_real_folder(folder)) return;
    auto text =
        vantoria_core::files::read_file(join(folder, "installations.json"), installations_cap);
    if (!text) return;
    auto document = parse_outside(*text, max_account_values);
    if (!document || !document->is_object()) return;
    for (const auto& [name, value] : document->items()) {
        auto id = product_id(name);
        if (id && value.is_string() && vantoria_core::files::is_folder(value.get<std::string>()))
            installed_.push_back(*id);
    }
}

// The saved sign-in follows the reply: kept when it carries one, removed when it does not.
Result<void> Client::keep_saved(const Json& reply) {
    const Json* saved = member(reply, "saved");
    auto stored = TRY(session_->load());
    if (saved && saved->is_object()) {
        if (!stored || *stored != *saved) TRY(session_->save(*saved));
    } else if (stored) {
        TRY(session_->clear());
    }
    return {};
}

Result<Json> Client::action(const std::string& op, Json members) {
    if (!members.is_object()) members = Json::object();
    members["op"] = op;
    members["language"] = settings_.language;
    Exchanged reply = TRY(exchange(std::move(members), true));
    take_account(reply.document);
    rebuild_installed();
    if (account_) (*account_)["installed"] = id_array(installed_);
    TRY(keep_saved(reply.document));
    const Json* result = member(reply.document, "result");
    return result ? *result : Json(nullptr);
}

void Client::update(const std::vector<uint32_t>& owned, const std::vector<uint32_t>& installed) {
    installed_ = installed;
    if (account_ && account_->is_object()) {
        (*account_)["owned"] = id_array(owned);
        (*account_)["installed"] = id_array(installed);
    }
}

Result<void> Client::restore() {
    auto saved = TRY(session_->load());
    if (!saved) return {};
    TRY(action("restore", Json{{"saved", *saved}}));
    return {};
}

}  // namespace vantoria_desktop::central
