#pragma once
// Library inspection: a library folder's registration record, taken from its one NICNT file.
#include <functional>
#include <string>
#include <vector>

#include "core/src/registration/metadata.hpp"
#include "core/src/registration/product_hints.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::kontakt {

using vantoria_core::Result;

// Appends every NICNT file (extension "nicnt" in any case, not a folder or link) of `folder`
// and its subfolders down to level 4 to `found`, in listing order; links are never entered.
Result<void> find_nicnt(const std::string& folder, int level, std::vector<std::string>& found);

// The file names of the NICNT files at the top of `folder` (regular files, links left out).
std::vector<std::string> top_nicnt(const std::string& folder);

// Tells the library looked for by its folder and the hints of the NICNT at its top.
using LibraryTest =
    std::function<bool(const std::string& folder, const vantoria_core::registration::Hints&)>;

// Whether `folder` is a library's own folder, asked at the moment it is to be used: a folder
// reached without links whose top holds exactly one NICNT file. A folder whose NICNT lies
// deeper is refused naming the folders that hold one (those `ours` accepts, when any is), so
// that the user can pick the library's own.
Result<void> library_at_top(const std::string& folder, const LibraryTest& ours = {});

// The bytes of the library folder's single NICNT file: the one at its top, else the only one
// within four levels.
Result<std::string> nicnt_bytes(const std::string& folder);

// The validated registration record of the library in `folder`; `fallback_version` stands
// where the NICNT names no content version.
Result<vantoria_core::registration::Metadata> inspect(const std::string& folder,
                                                      const std::string& fallback_version);

}  // namespace vantoria_desktop::kontakt
