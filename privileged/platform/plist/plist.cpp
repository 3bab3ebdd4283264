#include "privileged/platform/plist/plist.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/src/fd/io_buffer.hpp"
#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/random/random.hpp"
#include "core/src/result/messages.hpp"

namespace vantoria_desktop::platform::plist {

namespace {

using vantoria_core::fail;
using vantoria_core::os_failure;
using vantoria_core::os_failure_at;
using vantoria_core::UniqueFd;
using vantoria_core::write_all;

// Largest list the tool reads (32 MiB); preference lists are a few kilobytes.
constexpr size_t file_limit = 33'554'432;
constexpr mode_t new_file_mode = 0644;

struct NodeFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeFree>;

// A list's folder, open, and its name there; `path` names the list in a failure.
struct Located {
    UniqueFd folder;
    std::string leaf;
    std::string path;
};

// Opens the folder holding `path` from "/" one level at a time, following no link.
Result<Located> locate(const std::string& path) {
    namespace paths = vantoria_core::paths;
    if (path.find('\0') != std::string::npos || !path.starts_with('/') ||
        paths::has_dot_segment(path, paths::DotSegments::parent))
        return fail(vantoria_core::messages::invalid_path);
    const std::vector<std::string_view> names = paths::components(path).names;
    if (names.empty()) return fail(vantoria_core::messages::invalid_path);
    UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return os_failure_at("/");
    std::string reached;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string name(names[i]);
        reached += "/" + name;
        UniqueFd next(
            ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return os_failure_at(reached);
        folder = std::move(next);
    }
    return Located{std::move(folder), std::string(names.back()), path};
}

struct Loaded {
    std::string bytes;
    struct stat status {};
};

// The list's bytes and status, or nothing when it does not exist. Links and special files are
// refused.
Result<std::optional<Loaded>> load(const Located& at) {
    UniqueFd fd(
        ::openat(at.folder.get(), at.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        return os_failure_at(at.path);
    }
    Loaded loaded;
    if (::fstat(fd.get(), &loaded.status) != 0) return os_failure_at(at.path);
    if (!S_ISREG(loaded.status.st_mode)) return fail("Não é um arquivo comum");
    if (static_cast<uint64_t>(loaded.status.st_size) > file_limit)
        return fail("Lista de propriedades grande demais");
    vantoria_core::IoBuffer buffer(65536);
    while (true) {
        size_t n = TRY(vantoria_core::concerning(
            at.path, vantoria_core::read_some(fd.get(), buffer.data(), buffer.size())));
        if (n == 0) break;
        loaded.bytes.append(buffer.data(), n);
        if (loaded.bytes.size() > file_limit) return fail("Lista de propriedades grande demais");
    }
    return loaded;
}

// Replaces the list with `bytes` through a temporary file beside it; `previous` is the status
// of the file replaced, whose mode (and owner, for root) the new one keeps, unless the list is
// shared: then it ends 0644 (and root's, for root) whatever it was.
Result<void> store(const Located& at, std::string_view bytes, const struct stat* previous,
                   bool shared) {
    std::string temporary = ".vt-plist-" + vantoria_core::random::uuid_v4() + ".tmp";
    UniqueFd fd(::openat(at.folder.get(), temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return os_failure_at(at.path);
    // The temporary file is the list's new content: its failures name the list.
    auto written = [&]() -> Result<void> {
        TRY(write_all(fd.get(), bytes));
        bool root = ::geteuid() == 0;
        mode_t mode = previous && !shared ? (previous->st_mode & 07777) : new_file_mode;
        if (root && shared && ::fchown(fd.get(), 0, 0) != 0) return os_failure();
        if (root && !shared && previous &&
            ::fchown(fd.get(), previous->st_uid, previous->st_gid) != 0)
            return os_failure();
        if (::fchmod(fd.get(), mode) != 0) return os_failure();
        if (::fsync(fd.get()) != 0) return os_failure();
        if (::close(fd.release()) != 0) return os_failure();
        if (::renameat(at.folder.get(), temporary.c_str(), at.folder.get(), at.leaf.c_str()) != 0)
            return os_failure();
        return {};
    }();
    if (!written) ::unlinkat(at.folder.get(), temporary.c_str(), 0);
    return vantoria_core::concerning(at.path, std::move(written));
}

Result<Node> from_bytes(std::string_view bytes) {
    if (bytes.size() > file_limit) return fail("Lista de propriedades grande demais");
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return fail("Lista de propriedades inválida");
    return Node(root);
}

std::string to_binary(const Node& root) {
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(root.get()), &out, &length);
    std::string bytes(out ? out : "", out ? length : 0);
    plist_to_bin_free(out);
    return bytes;
}

Value value_of(plist_t node) {
    Value value;
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            value.kind = Value::Kind::string;
            value.text.assign(text ? text : "", text ? length : 0);
            break;
        }
        case PLIST_UINT: {
            uint64_t number = 0;
            plist_get_uint_val(node, &number);
            value.kind = Value::Kind::integer;
            value.number = static_cast<int64_t>(number);
            break;
        }
        default:
            break;
    }
    return value;
}

class LibplistTool : public Tool {
  public:
    explicit LibplistTool(bool shared) : shared_(shared) {}

    Result<void> write_string(const std::string& path, const std::string& key,
                              const std::string& value) override {
        if (value.find('\0') != std::string::npos) return fail("Valor inválido");
        return set(path, key, plist_new_string(value.c_str()));
    }

    Result<void> write_integer(const std::string& path, const std::string& key,
                               int64_t value) override {
        return set(path, key, plist_new_uint(static_cast<uint64_t>(value)));
    }

    Result<std::string> read(const std::string& path, const std::string& key) override {
        Located at = TRY(locate(path));
        auto loaded = TRY(load(at));
        if (!loaded) return fail("Lista de propriedades inexistente");
        Node root = TRY(from_bytes(loaded->bytes));
        if (plist_get_node_type(static_cast<plist_t>(root.get())) != PLIST_DICT)
            return fail("Lista de propriedades sem dicionário");
        plist_t item = plist_dict_get_item(static_cast<plist_t>(root.get()), key.c_str());
        if (!item) return fail("Chave inexistente");
        switch (plist_get_node_type(item)) {
            case PLIST_STRING:
                return value_of(item).text + "\n";
            case PLIST_UINT:
                return std::to_string(*value_of(item).number) + "\n";
            case PLIST_BOOLEAN: {
                uint8_t flag = 0;
                plist_get_bool_val(item, &flag);
                return std::string(flag ? "1\n" : "0\n");
            }
            default:
                return fail("Tipo de valor não suportado");
        }
    }

    Result<void> remove(const std::string& path) override {
        Located at = TRY(locate(path));
        struct stat status {};
        if (::fstatat(at.folder.get(), at.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return os_failure_at(at.path);
        if (!S_ISREG(status.st_mode)) return fail("Não é um arquivo comum");
        if (::unlinkat(at.folder.get(), at.leaf.c_str(), 0) != 0) return os_failure_at(at.path);
        return {};
    }

    Result<void> convert_binary(const std::string& path) override {
        Located at = TRY(locate(path));
        auto loaded = TRY(load(at));
        if (!loaded) return fail("Lista de propriedades inexistente");
        Node root = TRY(from_bytes(loaded->bytes));
        return store(at, to_binary(root), &loaded->status, shared_);
    }

  private:
    Result<void> set(const std::string& path, const std::string& key, plist_t item) {
        Node value(item);
        if (key.find('\0') != std::string::npos) return fail("Chave inválida");
        Located at = TRY(locate(path));
        auto loaded = TRY(load(at));
        Node root;
        if (loaded && !loaded->bytes.empty()) {
            root = TRY(from_bytes(loaded->bytes));
            if (plist_get_node_type(static_cast<plist_t>(root.get())) != PLIST_DICT)
                return fail("Lista de propriedades sem dicionário");
        } else {
            root = Node(plist_new_dict());
        }
        plist_dict_set_item(static_cast<plist_t>(root.get()), key.c_str(),
                            static_cast<plist_t>(value.release()));
        return store(at, to_binary(root), loaded ? &loaded->status : nullptr, shared_);
    }

    bool shared_;
};

}  // namespace

Result<Document> parse(std::string_view bytes) {
    Node root = TRY(from_bytes(bytes));
    Document document;
    plist_t dict = static_cast<plist_t>(root.get());
    if (plist_get_node_type(dict) != PLIST_DICT) return document;
    document.dictionary = true;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    while (iter) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dict, iter, &key, &item);
        if (!key) break;
        document.entries[key] = value_of(item);
        std::free(key);
    }
    std::free(iter);
    return document;
}

Tool& system_tool() {
    static LibplistTool tool(false);
    return tool;
}

Tool& shared_tool() {
    static LibplistTool tool(true);
    return tool;
}

}  // namespace vantoria_desktop::platform::plist
