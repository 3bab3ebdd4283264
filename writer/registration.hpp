#pragma once
// Kontakt's system-wide records of a library, written and removed as root: its product hints
// XML in the Service Center folder and its property list in /Library/Preferences.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/src/registration/metadata.hpp"
#include "core/src/result/result.hpp"

extern "C" {
// Proves that the registration file at `path` may be replaced (the Native Instruments and
// Service Center folders above it may be tightened first); 0, or a support code printed and
// the process ended.
int32_t rx_registration_check(const char* path);
// Replaces the file with `data` in one rename (owner root, mode 0644); 0, or as above.
int32_t rx_registration_replace(const char* path, const unsigned char* data, size_t len);
// When the property list at `path` (a registration file, checked as above) cannot be changed
// by the property-list tool (unreadable, not a dictionary, or too large), renames it beside
// itself to "<name>.damaged-<uuid>", never over anything, so that it is written afresh and
// nothing of it is lost; 0, or as above.
int32_t rx_registration_set_aside(const char* path);
}

namespace vantoria_desktop::kontakt {

// Writes the library's Service Center XML and system property list, and reads the XML back. A
// system list that cannot be changed is set aside and written afresh; the XML is always written
// whole.
vantoria_core::Result<void> register_system(const vantoria_core::registration::Metadata& record);

}  // namespace vantoria_desktop::kontakt

namespace vantoria_desktop::references {

// The Service Center XML path of the record, once the XML on disk is shown to describe the
// same library. `other_library`, when given, is set when the XML reads but describes another
// library (the failure "Referência pertence a outra biblioteca").
vantoria_core::Result<std::string> check_xml(const vantoria_core::registration::Metadata& record,
                                             bool* other_library = nullptr);

// Removes the library's system-wide records when they still describe it.
vantoria_core::Result<void> remove_system(const vantoria_core::registration::Metadata& record);

}  // namespace vantoria_desktop::references
