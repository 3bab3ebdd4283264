#include "desktop/src/controller/job_marks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/src/account_storage/atomic.hpp"
#include "desktop/src/controller/fields.hpp"

namespace vantoria_desktop::controller {

namespace {

std::string mark_name(Mark mark, uint32_t id) {
    return std::string(mark == Mark::relocation ? "relocation-job-" : "removal-job-") +
           std::to_string(id) + ".json";
}

Result<std::string> mark_path(const AccountFiles& files, Mark mark, uint32_t id) {
    return files.file(mark_name(mark, id));
}

}  // namespace

Result<std::optional<Json>> read_mark(const AccountFiles& files, Mark mark, uint32_t id) {
    Json content = TRY(read_json(TRY(mark_path(files, mark, id)), Json()));
    if (content.is_null()) return std::optional<Json>();
    return std::optional<Json>(std::move(content));
}

Result<void> write_mark(const AccountFiles& files, Mark mark, uint32_t id, const Json& content) {
    return vantoria_core::account_storage::atomic(TRY(mark_path(files, mark, id)),
                                                  vantoria_core::json::dump(content));
}

Result<void> remove_mark(const AccountFiles& files, Mark mark, uint32_t id) {
    const std::string path = TRY(mark_path(files, mark, id));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return vantoria_core::os_failure_at(path);
    return {};
}

bool marked(const AccountFiles& files, Mark mark, uint32_t id) {
    auto path = mark_path(files, mark, id);
    struct stat info;
    return path && ::stat(path->c_str(), &info) == 0;
}

Json record_json(const Metadata& record) {
    return {{"name", record.name},       {"hu", record.hu},
            {"jdx", record.jdx},         {"xml", record.xml},
            {"library", record.library}, {"contentVersion", record.contentVersion},
            {"hfs", record.hfs}};
}

std::optional<Metadata> record_from(const Json& value) {
    Metadata record;
    for (auto [name, field] : {std::pair{"name", &record.name},
                               {"hu", &record.hu},
                               {"jdx", &record.jdx},
                               {"xml", &record.xml},
                               {"library", &record.library},
                               {"contentVersion", &record.contentVersion},
                               {"hfs", &record.hfs}}) {
        auto text = text_if(value, name);
        if (!text) return std::nullopt;
        *field = std::move(*text);
    }
    if (!record.validate()) return std::nullopt;
    return record;
}

}  // namespace vantoria_desktop::controller
