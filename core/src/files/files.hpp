#pragma once
// The file-system questions every layer asks: whether something is there, whether it is a
// folder, the names in a folder, a whole small file, and whether a folder is reached through real
// folders only; and making a folder through real folders only. What a path's text alone says is
// in core/src/paths.
#include <dirent.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_core::files {

// The failure of real_folder_path for a path that is, or passes through, a link or a non-folder.
inline constexpr const char* not_a_real_folder =
    "Escolha uma pasta real, sem links ou redirecionamentos.";

// Whether something is at `path`, links followed (a dangling link is nothing).
bool exists(const std::string& path);
// Whether an entry is at `path` itself, links not followed (a dangling link is one).
bool present(const std::string& path);
// Whether a folder is at `path`, links followed (a link to a folder is one).
bool is_folder(const std::string& path);
// Whether a regular file is at `path`, links followed (a link to a file is one).
bool is_file(const std::string& path);
// Whether `path` itself is a folder (a link to a folder is not, with or without a trailing slash).
bool is_real_folder(const std::string& path);

// Calls `visit` with the open folder and each of its entries ("." and ".." left out) in the file
// system's order; the folder `fd` is taken over and closed at the end. The first failure, of
// the listing or of `visit`, ends it. The listing's own failure cannot say which folder it was:
// the caller names it. The other functions here name the file or folder a failure concerns.
Result<void> for_each_entry(
    UniqueFd fd, const std::function<Result<void>(int folder, const dirent& entry)>& visit);

// The entry names of `folder` ("." and ".." left out) in the file system's order.
Result<std::vector<std::string>> entry_names(const std::string& folder);

// The content of the regular file at `path`, opened without following a link at its last
// component; more than `cap` bytes fail with too_large_message.
Result<std::string> read_file(const std::string& path, size_t cap);

// The canonical absolute path of a folder that exists and is reached only through real folders
// (a relative path is taken from the current folder): the folder and each of its ancestors is
// looked at without following links. Creates nothing.
Result<std::string> real_folder_path(const std::string& folder);

// Makes `folder` and its missing ancestors (mode 0777 less the umask), each level opened or
// created inside the one above without following a link: a link on the way fails with
// not_a_real_folder, wherever it points.
Result<void> make_folders(const std::string& folder);

// The mode a file created with 0666 gets in this process: 0666 less the creation mask (umask),
// read without changing it. A file that is written under another mode and then moved into place
// takes this one, so it reads like every other new file of its folder.
mode_t new_file_mode();

}  // namespace vantoria_core::files
