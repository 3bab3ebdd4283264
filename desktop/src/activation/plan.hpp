#pragma once
// A privileged step: one checked request carried out as root by the writer, judged by its
// output and by reading back what it was to write or remove.
#include <cstdint>
#include <optional>
#include <string>

#include "core/src/authorization/authorization.hpp"
#include "core/src/registration/metadata.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::activation {

using vantoria_core::Result;

// The writer executable in the application's resources folder.
inline constexpr const char* writer_name = "system_writer";

struct Plan {
    // What `verify` returned for exactly `envelope`.
    vantoria_core::authorization::Verified verified;
    // The request text, written unchanged into the request file.
    std::string envelope;

    // Stages the request in a fresh private folder of the temporary folder, runs the writer of
    // the resources folder (once its digest is found to be the built writer's, whether the
    // application runs as root or not) with the administrator right, requires its completion
    // line for this request and, for "install" and "uninstall", finds every file written or
    // gone. The failure is one user-facing message whose code names the operation and the
    // stage, with the support code reported by the writer or the read-back appended, and then
    // the file or folder it concerns where the stage or the support code tells which.
    Result<void> apply(const std::string& resources) const;
};

// A step runs only the writer whose SHA-256 was compiled into the application; a test that
// brings a writer of its own names that writer's digest here. Returns the digest it replaced.
std::string use_writer_digest(std::string digest);

// The plan of a "register" or "unregister" of a library (any other operation is refused as an
// unsupported request): built here, version 2, revision 0, no files, the installation
// identifier and a fresh request identifier, checked like any request.
Result<Plan> registration_plan(vantoria_core::authorization::Operation operation, uint32_t product,
                               const vantoria_core::registration::Metadata& record,
                               std::optional<std::string> installation);

}  // namespace vantoria_desktop::activation
