// The seed, the published libraries with their later releases, and the signed manifest.
#include "tests/support/devservice/envelope.hpp"
#include "tests/support/devservice/library_files.hpp"
#include "tests/support/devservice/scripted_faults.hpp"
#include "tests/support/devservice/service_state.hpp"

namespace vantoria_devservice {
namespace {

// Feeds the digest at most block_size bytes at a time, so a large generated file is never held
// whole. The result matches what entry_bytes later serves only while file_bytes gives the same
// bytes for a seed and offset however the range is split. Size 0 skips the loop and yields the
// digest of empty input.
std::string file_sha256(uint64_t seed, uint64_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    for (uint64_t offset = 0; offset < size; offset += block_size) {
        std::string piece = file_bytes(seed, offset, std::min(block_size, size - offset));
        EVP_DigestUpdate(context.get(), piece.data(), piece.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex_text(digest, length);
}

// The releases the catalogue lists for a library: its newest one, the last of the releases still
// to be published where it has any. A release waiting for an installation to complete is listed
// from the start, so the state a client takes with that installation already offers it.
Json newest_releases(const Json& library) {
    const bool waiting = library.contains("later") && !library["later"].empty();
    // "later" is kept in publishing order: release_next takes from the front, so the back is the
    // newest. With A published and B, C waiting, the releases of C are listed.
    const Json& newest = waiting ? library["later"].back() : library;
    return newest.value("releases", Json::object());
}

}  // namespace

void DevService::State::load_seed(const Json& seed) {
    for (const Json& account : seed.value("accounts", Json::array())) {
        Json record = account;
        if (!record.contains("id")) record["id"] = random_hex(16);
        if (!record.contains("owned")) record["owned"] = Json::array();
        // Accounts start with nothing installed, whatever the seed says.
        record["installed"] = Json::array();
        accounts[record["id"].get<std::string>()] = record;
    }
    // The catalogue must be in place before the libraries are published, because publish writes
    // each library's releases into its matching entry.
    catalog = seed.value("catalog", Json::array());
    for (const Json& library : seed.value("libraries", Json::array()))
        publish(library);
    for (const Json& fault : seed.value("faults", Json::array()))
        faults.push_back(fault_from_json(fault));
}

// Completes the file entries of a library and stores it under its product, replacing the release
// that was there. Both load_seed and release_next come through here.
void DevService::State::publish(Json library) {
    if (library.contains("root") && !library.contains("files"))
        library["files"] = folder_files(library["root"].get<std::string>());
    // On a library without "files", this non-const lookup adds a null member. The loop then runs
    // zero times, and manifest can read the member through its const reference.
    for (Json& file : library["files"]) {
        if (file.contains("data")) {
            const std::string bytes = data_bytes(file);
            file["size"] = bytes.size();
            // The size always follows the carried bytes, but a digest given in the seed is kept
            // even where it differs from them.
            if (!file.contains("sha256")) file["sha256"] = sha256_hex(bytes);
        }
        if (!file.contains("sha256"))
            file["sha256"] =
                file_sha256(file.value("seed", uint64_t{0}), file.value("size", uint64_t{0}));
        if (!file.contains("source_sha256")) file["source_sha256"] = file["sha256"];
    }
    uint64_t product = library["product"].get<uint64_t>();
    // This has to come before the move below, which empties the library that newest_releases
    // reads.
    for (Json& entry : catalog)
        if (entry.value("id", uint64_t{0}) == product) entry["releases"] = newest_releases(library);
    libraries[product] = std::move(library);
}

// Publishes the first waiting release and hands it the rest. With B, C waiting, the first call
// publishes B with C still waiting, the second publishes C, and a third changes nothing. An
// unknown product is ignored too.
void DevService::State::release_next(uint64_t product) {
    auto found = libraries.find(product);
    if (found == libraries.end() || !found->second.contains("later") ||
        found->second["later"].empty())
        return;
    Json later = found->second["later"];
    Json next = later.front();
    later.erase(later.begin());
    // Replaces any "later" the release itself carries, so the queue of the library it succeeds is
    // the one that counts.
    next["later"] = std::move(later);
    publish(std::move(next));
}

Json DevService::State::manifest(uint64_t product, const std::string& installation) const {
    auto found = libraries.find(product);
    if (found == libraries.end()) return nullptr;
    const Json& library = found->second;
    Json files = Json::array();
    for (const Json& file : library["files"]) {
        Json entry = file;
        // These members tell the service where the bytes come from; the rest of the entry goes to
        // the client unchanged.
        entry.erase("seed");
        entry.erase("source");
        entry.erase("data");
        files.push_back(std::move(entry));
    }
    // An id from the seed passes through with its own JSON type; without one, product 101 gets
    // "m-101".
    return {{"product", product},
            {"installation", installation},
            {"id", library.value("id", Json("m-" + std::to_string(product)))},
            {"folder", library.value("folder", "")},
            {"releases", library.value("releases", Json::object())},
            {"files", std::move(files)}};
}

Reply DevService::State::signed_manifest(Call& call) {
    Json document =
        manifest(call.body.value("product", uint64_t{0}), text_of(call.body, "installation"));
    if (document.is_null()) return refuse(404, bad_request);
    // Serialised once, so the signature covers exactly the bytes inside "payload". A client has to
    // verify the decoded text as received, not a document it has parsed and written again.
    std::string payload = document.dump();
    return {
        200,
        {{"payload", encode_base64(payload)}, {"signature", sign_payload(manifest_key, payload)}}};
}

}  // namespace vantoria_devservice
