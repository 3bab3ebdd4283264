#pragma once
// The marks of relocations and removals (uninstallation, reference clearing) under way, in the
// account folder. Each is written before the run's first step that cannot be undone and
// removed once the controller forgets or takes over the result, so that a run stopped in
// between can be run again to its end:
//   relocation-job-<id>.json  {"source": the folder the library was recorded at,
//                              "target": the folder it is being registered at}
//   removal-job-<id>.json     {"record": the registration record whose user-level records and
//                              artwork are being removed, "job": "uninstall" or
//                              "clearReferences", the command that began the removal}
#include <cstdint>
#include <optional>

#include "desktop/src/controller/controller.hpp"

namespace vantoria_desktop::controller {

enum class Mark { relocation, removal };

// The mark's content; none when there is no mark.
Result<std::optional<Json>> read_mark(const AccountFiles& files, Mark mark, uint32_t id);
Result<void> write_mark(const AccountFiles& files, Mark mark, uint32_t id, const Json& content);
// Removes the mark; no mark is no error.
Result<void> remove_mark(const AccountFiles& files, Mark mark, uint32_t id);
// Whether the mark exists; false while nobody is signed in.
bool marked(const AccountFiles& files, Mark mark, uint32_t id);

// A registration record as JSON, and back; none when a member is missing or invalid.
Json record_json(const Metadata& record);
std::optional<Metadata> record_from(const Json& value);

}  // namespace vantoria_desktop::controller
