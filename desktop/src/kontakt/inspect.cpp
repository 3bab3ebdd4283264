#include "desktop/src/kontakt/inspect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/src/encoding/utf8.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/files/files.hpp"
#include "core/src/registration/product_hints.hpp"
#include "privileged/kontakt/files.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "privileged/kontakt/listing.hpp"

namespace vantoria_desktop::kontakt {

namespace {

namespace files = vantoria_core::files;
namespace registration = vantoria_core::registration;
using vantoria_core::fail;
using vantoria_core::os_failure;

constexpr int depth_limit = 5;

}  // namespace

Result<void> find_nicnt(const std::string& folder, int level, std::vector<std::string>& found) {
    if (level >= depth_limit) return {};
    vantoria_core::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return os_failure();
    return files::for_each_entry(std::move(fd), [&](int, const dirent& entry) -> Result<void> {
        std::string name = entry.d_name;
        std::string path = folder.ends_with('/') ? folder + name : folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return os_failure();
        if (S_ISDIR(st.st_mode)) return find_nicnt(path, level + 1, found);
        if (!S_ISLNK(st.st_mode) && has_nicnt_extension(name)) found.push_back(std::move(path));
        return {};
    });
}

Result<std::string> nicnt_bytes(const std::string& folder) {
    std::vector<std::string> found;
    TRY(find_nicnt(folder, 0, found));
    if (found.size() != 1) return fail("A biblioteca precisa conter exatamente um NICNT.");
    return read(found.front(), registration::nicnt_limit);
}

Result<registration::Metadata> inspect(const std::string& folder,
                                       const std::string& fallback_version) {
    std::string bytes = TRY(nicnt_bytes(folder));
    registration::Metadata record;
    record.xml = TRY(registration::extract(bytes));
    registration::Hints hints = TRY(registration::parse(record.xml));
    record.name = std::move(hints.name);
    record.hu = std::move(hints.hu);
    record.jdx = std::move(hints.jdx);
    record.library = vantoria_core::encoding::utf8_lossy(folder);
    record.contentVersion = hints.content_version.value_or(fallback_version);
    record.hfs = TRY(hfs(folder));
    TRY(record.validate());
    return record;
}

}  // namespace vantoria_desktop::kontakt
