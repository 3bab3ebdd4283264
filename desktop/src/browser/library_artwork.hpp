#pragma once
// A library's pictures in Kontakt's library browser: written into its artwork folder under the
// shared art root, with the library recorded as the folder's owner in "owners.json" of the
// ownership folder; the record follows a relocated library, and an uninstallation moves the
// pictures aside again. Every operation ends by moving Kontakt's browser caches aside, and
// nothing runs while a music host does.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/registration/metadata.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/browser/refresh.hpp"

namespace vantoria_desktop::browser {

using vantoria_core::registration::Metadata;

inline constexpr const char* owners_file = "owners.json";
inline constexpr uint16_t artwork_area = 301;

// The library whose pictures are written, the user's home, the ownership folder and the
// pictures they are made from.
struct ArtworkInstall {
    Metadata record;
    uint32_t product = 0;
    std::string library;            // the library folder
    std::string home;               // the user's home folder
    std::string ownership;          // the bookkeeping folder of the artwork's owners
    std::string catalogue_picture;  // the catalogue picture's file
    std::optional<std::string> wallpaper, tile, banner;
};

// Writes the library's three pictures and records its ownership. They are rendered from
// `wallpaper`, else from the one PNG picture inside the library's NICNT, else from the library's
// own artwork or wallpaper files, else from the catalogue picture; the library's own artwork
// files and the explicit `tile` and `banner` take the place of what they stand for. Changed
// pictures are moved aside before they are replaced. The result lists the Kontakt versions
// whose library database was moved aside.
Result<std::vector<uint32_t>> install(const ArtworkInstall& request,
                                      const IdleCheck& idle = native::ensure_idle);

// Points the ownership of the library's artwork at the library's new folder.
Result<void> relocate(const Metadata& old_record, const Metadata& new_record, uint32_t product,
                      const std::string& home, const std::string& ownership,
                      const IdleCheck& idle = native::ensure_idle);

// Moves the library's pictures aside and forgets its ownership, when this installation owns
// them. The result lists the Kontakt versions whose library database was moved aside.
Result<std::vector<uint32_t>> uninstall(const Metadata& record, uint32_t product,
                                        const std::string& home, const std::string& ownership,
                                        const IdleCheck& idle = native::ensure_idle);

// Fails as `uninstall` would when the artwork belongs to another installation; changes nothing.
Result<void> check_uninstall(const Metadata& record, uint32_t product,
                             const std::string& ownership);

}  // namespace vantoria_desktop::browser
