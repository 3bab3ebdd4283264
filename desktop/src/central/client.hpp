#pragma once
// The connection to the central service for one data root: the device key that signs every
// request, the two HTTPS agents, the saved sign-in and what the service's last reply said about
// the account.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/accounts/session_store.hpp"
#include "core/src/json/json.hpp"
#include "core/src/pipeline/control.hpp"
#include "core/src/pipeline/progress.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/central/device_key.hpp"
#include "desktop/src/central/http_agent.hpp"
#include "desktop/src/central/settings.hpp"

namespace vantoria_desktop::central {

using vantoria_core::Result;
using vantoria_core::json::Json;

inline constexpr const char* connection_message =
    "Não foi possível conectar ao servidor central. Verifique sua conexão e tente novamente.";
inline constexpr const char* sign_in_first_message = "Faça login primeiro.";

// The codes of the service's refusals that the client acts on. The service says a refusal only
// in words; where its replies are read, `refusal_code` maps those words to a code once, and the
// refusal carries it (`Error::code`).
namespace refusal {
// Nobody is signed in on this device: the saved sign-in may restore it.
inline constexpr const char* sign_in_first = "sign_in_first";
// The e-mail or the password is wrong.
inline constexpr const char* wrong_sign_in = "wrong_sign_in";
// The request's envelope (signature, time, nonce) is not accepted.
inline constexpr const char* invalid_request = "invalid_request";
}  // namespace refusal

// The code of a refusal in the service's `words`; empty for words the client does not act on.
std::string refusal_code(std::string_view words);

// Blocks travel in pieces of at most 8 MiB; JSON replies are capped at 48 MiB and at 64 levels
// of nesting (the signed manifest inside a reply too).
inline constexpr uint64_t max_block_bytes = 8'388'608;
inline constexpr uint64_t max_json_bytes = 50'331'648;
inline constexpr size_t max_json_depth = 64;
// The most values (each member, item and container counts one) a JSON document from the service
// may hold, by what it really carries: a value costs tens of bytes of memory where its text may
// take two, so the byte cap alone would let a reply of empty arrays take a gigabyte. A block
// reply and the manifest's envelope hold a handful of members; an account reply, a catalogue or
// installations.json some values for each of up to a few thousand products; a manifest document
// five to ten for each of its file entries (200,000 files with the members the client reads).
inline constexpr size_t max_envelope_values = 1'024;
inline constexpr size_t max_account_values = 65'536;
inline constexpr size_t max_manifest_values = 1'048'576;

// One reply of the service: the JSON document, and the raw bytes of a binary block.
struct Exchanged {
    Json document;
    std::optional<std::string> block;
};

// A reply read: its status and content.
struct ServiceReply {
    long status = 0;
    Exchanged content;
};
// What the service's reply to `request` is: a binary block (status 200, the octet-stream type,
// a block request) with its offset, else one JSON document within the caps; or the failure text.
Result<ServiceReply> read_reply(const Json& request, HttpReply reply);
// The refusal in a reply whose status is not 200: its "error" text when that is a text and not
// empty, else "Operação não autorizada"; with the code of the words it knows.
vantoria_core::Error refusal_in(const Json& document);
// A JSON document from outside: within the depth cap and `max_values`, without a key given
// twice.
Result<Json> parse_outside(std::string_view text, size_t max_values);
// The values a JSON reply to `request` may hold: few for a "chunk" or "manifest" request, an
// account's worth for the rest.
size_t reply_values(const Json& request);

// A storage fetch ends in the block's bytes, a signal to retry (nothing) or an error text.
using StorageOutcome = Result<std::optional<std::string>>;

// What Client::download_selected fetches, and where.
struct DownloadRequest {
    uint32_t product = 0;
    // The installation's identifier, under which the service signs its manifest.
    std::string installation;
    // The library's folder name in the catalogue.
    std::string folder;
    // The library folder the files are downloaded into.
    std::string target;
    // Where each instrument is copied before the download replaces it; no copies when none.
    std::optional<std::string> backup = std::nullopt;
    // Only this group of the release's files ("instruments", "samples"); every file when none.
    std::optional<std::string> group = std::nullopt;
    // The target is a library folder updated in place: it is never made anew.
    bool existing = false;
};

class Client {
  public:
    // Makes sure the data root exists, loads or creates the device key and prepares the agents
    // and the session store. Sends nothing.
    static Result<Client> open(const std::string& data_root, Settings settings);
    static Result<Client> open(const std::string& data_root);

    Client(Client&&) noexcept = default;
    Client& operator=(Client&&) noexcept = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // One signed POST of `body` to "/client"; with `allow_restore`, a lost sign-in is restored
    // once from the saved session and the request repeated.
    Result<Exchanged> exchange(Json body, bool allow_restore);
    // The exchange without the automatic restore; block bytes are dropped.
    Result<Json> request_once(Json body);

    // Sends an account operation and takes over account, challenge and saved sign-in from the
    // reply; returns the reply's "result" (null when absent).
    Result<Json> action(const std::string& op, Json members);
    // Replaces the installed ids and the account object's "owned" and "installed" lists.
    void update(const std::vector<uint32_t>& owned, const std::vector<uint32_t>& installed);
    // Restores the saved sign-in, when one is saved.
    Result<void> restore();
    std::optional<Json> challenge() const { return challenge_; }

    // The service's signed download manifest for one installation of a product.
    Result<Json> signed_manifest(uint32_t product, const std::string& installation);
    // The bytes of the NICNT that the product's signed manifest names at the top of the library
    // folder, fetched into memory and checked against the manifest's size and digest; none where
    // the manifest names no single such file within `limit` bytes, or its bytes are not the
    // ones it names. Writes nothing.
    Result<std::optional<std::string>> published_nicnt(
        uint32_t product, const std::string& installation,
        const vantoria_core::pipeline::Control& control, uint64_t limit);
    // <data folder>/download-cache
    std::string cache_root() const;

    // Download records: the receipt of a running download and the installed release.
    std::string receipt(uint32_t product) const;
    Json installed_release(uint32_t product) const;
    static Result<void> finish_download(const std::string& data_folder, uint32_t product);
    Result<void> forget_download_receipt(uint32_t product);
    Result<void> forget_release(uint32_t product);
    Result<void> complete_download(uint32_t product);
    // The installed-release record of a library that a local copy installed into `target`: the
    // files it owns there (`files`, by path), with no release of either group known.
    Result<void> record_copy(uint32_t product, const std::string& target,
                             const std::vector<std::string>& files);
    // The installed-release record follows its library from the folder `from`, or from a
    // folder that no longer holds the library (gone, or holding none or another one), to `to`;
    // a record of another folder that holds the library (`holds_library` says which do), or
    // none, stays as it is.
    Result<void> move_release(uint32_t product, const std::string& from, const std::string& to,
                              const std::function<bool(const std::string&)>& holds_library);
    Result<std::vector<std::string>> downloaded_paths(uint32_t product) const;
    bool legacy_downloads() const;

    // Downloads the selected files of the product's release into the request's target, resuming
    // partial files; returns the target.
    Result<std::string> download_selected(
        const DownloadRequest& request, const vantoria_core::pipeline::Control& control,
        const vantoria_core::pipeline::ProgressCallback& progress);
    // Fetches a block that the service authorised from object storage.
    StorageOutcome r2_block(const Json& reply, uint64_t offset, uint64_t size);
    // Removes what an abandoned download left behind; returns the bytes freed. Files and
    // folders that lie in a folder `another_library` names (from the target down) belong to
    // another library that stands there now, and stay.
    Result<uint64_t> remove_downloads(
        uint32_t product, const std::optional<Json>& manifest,
        const std::function<bool(const std::string& folder)>& another_library = {});

    const std::string& base_url() const { return base_url_; }
    const std::string& public_key() const { return public_key_; }
    const std::vector<uint32_t>& installed() const { return installed_; }
    const std::string& data_dir() const { return data_dir_; }
    const std::optional<std::string>& account_id() const { return account_id_; }
    const std::string& server_key() const { return server_key_; }
    const std::optional<Json>& account() const { return account_; }
    const Settings& settings() const { return settings_; }
    HttpAgent& storage() { return storage_; }
    vantoria_core::accounts::SessionStore& session() { return *session_; }

  private:
    friend class ObservedTransfers;
    Client(PrivateKey device_key, HttpAgent api, HttpAgent storage);
    // The POST of the serialised body with a fresh time, nonce and proof.
    Result<HttpRequest> signed_request(std::string serialized) const;
    Result<ServiceReply> send_signed(const Json& body, SteadyClock::time_point started);
    void take_account(const Json& reply);
    void rebuild_installed();
    Result<void> keep_saved(const Json& reply);

    PrivateKey device_key_;
    std::string base_url_;
    std::string public_key_;
    std::vector<uint32_t> installed_;
    std::string data_dir_;
    std::optional<std::string> account_id_;
    std::string server_key_;
    std::optional<Json> account_;
    std::optional<Json> challenge_;
    HttpAgent api_;
    HttpAgent storage_;
    std::unique_ptr<vantoria_core::accounts::SessionStore> session_;
    Settings settings_;
    const vantoria_core::pipeline::Control* observed_ = nullptr;
};

// While it lives, every transfer of the client observes the job's Control: a pause holds a
// request or a storage fetch where it stands, a cancel ends it with "Installation cancelled".
class ObservedTransfers {
  public:
    ObservedTransfers(Client& client, const vantoria_core::pipeline::Control& control)
        : client_(client), previous_(std::exchange(client.observed_, &control)) {}
    ~ObservedTransfers() { client_.observed_ = previous_; }
    ObservedTransfers(const ObservedTransfers&) = delete;
    ObservedTransfers& operator=(const ObservedTransfers&) = delete;

  private:
    Client& client_;
    const vantoria_core::pipeline::Control* previous_;
};

}  // namespace vantoria_desktop::central
