/*
 * Turns the text of a machine id file into a stable, UUID-shaped string. A request first looks for
 * the kept value; without one, the file is read, trimmed, checked to be 32 hex digits and put
 * through the keyed hash. The mutex guards only the kept value, so threads that start together may
 * each derive it, and the first to store wins.
 */
#include "desktop/src/central/machine.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>

#include "core/src/encoding/hex.hpp"
#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"

namespace vantoria_desktop::accounts {
namespace {

using vantoria_core::fail;

constexpr const char* unavailable_message = "Identificação do Mac indisponível.";
// Keys the derivation, so that the identifier means nothing outside this application.
constexpr std::string_view application_uuid = "8d3f6b2e-51c4-4a7e-9f0b-6c2d1e7a9b35";
constexpr size_t machine_id_cap = 4096;

// O_NONBLOCK keeps the open from waiting when the path names a pipe with no writer.
Result<std::string> read_small(const std::string& path) {
    vantoria_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return vantoria_core::os_failure_at(path);
    auto content =
        vantoria_core::concerning(path, vantoria_core::read_all(fd.get(), machine_id_cap));
    // A file that large holds no machine id.
    if (!content && !content.error().is(vantoria_core::Error::Kind::os))
        return fail(unavailable_message);
    return content;
}

// Either letter case passes and is hashed as it stands, so the same id in another case gives
// another identifier.
bool is_machine_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Needs at least 16 bytes: they become 32 digits, cut 8-4-4-4-12. No version or variant bits are
// set, so the text is a UUID in shape only.
std::string uuid_text(std::string_view digest) {
    std::string digits = vantoria_core::encoding::hex(digest.substr(0, 16));
    for (char& c : digits)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20, 12);
}

Result<std::string> derive(const std::string& path) {
    std::string content = TRY(read_small(path));
    std::string_view id = content;
    // Only trailing blanks go; a leading blank or a carriage return stays and fails the check
    // below.
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ' || id.back() == '\t')) {
        id.remove_suffix(1);
    }
    if (!is_machine_id(id)) return fail(unavailable_message);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), application_uuid.data(), static_cast<int>(application_uuid.size()),
              reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest, &length))
        return fail(unavailable_message);
    return uuid_text({reinterpret_cast<const char*>(digest), length});
}

}  // namespace

MachineIdentifier::MachineIdentifier(std::string machine_id_path)
    : path_(std::move(machine_id_path)) {}

Result<std::string> MachineIdentifier::get() {
    {
        std::lock_guard guard(lock_);
        if (value_) return *value_;
    }
    std::string derived = TRY(derive(path_));
    std::lock_guard guard(lock_);
    // Another thread may have stored its value since the first look; that one is kept and
    // returned.
    if (!value_) value_ = std::move(derived);
    return *value_;
}

Result<std::string> machine() {
    static MachineIdentifier identifier("/etc/machine-id");
    return identifier.get();
}

}  // namespace vantoria_desktop::accounts
