/*
 * Finds and reads the contents of library files. folder_files describes a folder when it is
 * published, and entry_bytes later returns any range of one entry, preferring carried data, then a
 * source file, then generated bytes. Digests of source files are taken once, but their bytes are
 * read again for each range, so the files must not change in between. Open and read failures
 * throw, whereas invalid Base64 counts as an empty file.
 */
#include "tests/support/devservice/library_files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/devservice/envelope.hpp"
#include "tests/support/devservice/service.hpp"

namespace vantoria_devservice {
namespace {

// Closes the descriptor on every way out, exceptions included. If opening fails, the constructor
// throws and the destructor does not run, so it never sees a negative descriptor.
struct Fd {
    int fd;
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd < 0) throw std::runtime_error("cannot open " + path);
    }
    ~Fd() { ::close(fd); }
};

std::string read_at(const std::string& path, uint64_t offset, uint64_t length) {
    Fd file(path);
    std::string bytes(length, '\0');
    size_t done = 0;
    while (done < length) {
        ssize_t n =
            ::pread(file.fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        // pread may return less than asked, hence the loop. Zero means the file ended before the
        // range did, which is an error here: the caller gets all the bytes or an exception.
        if (n <= 0) throw std::runtime_error("cannot read " + path);
        done += static_cast<size_t>(n);
    }
    return bytes;
}

std::string sha256_of(const std::string& path) {
    Fd file(path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0) throw std::runtime_error("cannot read " + path);
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex_text(digest, length);
}

}  // namespace

nlohmann::json folder_files(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    // The iterator does not enter linked directories by default, and linked files are skipped
    // here, so the list holds only files that really lie below root.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink())
            paths.push_back(fs::relative(entry.path(), root).generic_string());
    // Directory order is unspecified; sorting gives the same list for the same folder each time.
    std::sort(paths.begin(), paths.end());
    nlohmann::json files = nlohmann::json::array();
    for (const auto& path : paths) {
        std::string source = (fs::path(root) / path).string();
        files.push_back({{"path", path},
                         {"size", fs::file_size(source)},
                         {"sha256", sha256_of(source)},
                         {"source", source}});
    }
    return files;
}

std::string data_bytes(const nlohmann::json& file) {
    std::string bytes;
    if (!decode_base64(file["data"].get<std::string>(), bytes)) bytes.clear();
    return bytes;
}

uint64_t storage_rate(const nlohmann::json& library) {
    auto found = library.find("storage_rate");
    if (found == library.end()) return 0;
    // Parsed JSON stores 5 as unsigned, while a value built from a C++ int is stored as signed, so
    // both kinds are tested. 0, -5, 1.5 and "5" are all refused.
    bool positive = found->is_number_unsigned()
                        ? found->get<uint64_t>() > 0
                        : found->is_number_integer() && found->get<int64_t>() > 0;
    if (!positive)
        throw std::invalid_argument(
            "the \"storage_rate\" of library " +
            library.value("folder", std::string("(no folder)")) +
            " is not a positive whole number of bytes per second: " + found->dump());
    return found->get<uint64_t>();
}

std::string entry_bytes(const nlohmann::json& file, uint64_t offset, uint64_t length) {
    // A range past the end is cut short, unlike one from a source file: 10 bytes read at offset 8
    // for 4 give 2. An offset beyond the end makes substr throw.
    if (file.contains("data")) return data_bytes(file).substr(offset, length);
    if (file.contains("source")) return read_at(file["source"].get<std::string>(), offset, length);
    return file_bytes(file.value("seed", uint64_t{0}), offset, length);
}

}  // namespace vantoria_devservice
