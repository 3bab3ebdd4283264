#pragma once
// A library is known by its registration record: the name, HU and JDX of its NICNT. Every step
// that reads, trashes, replaces, updates, configures or registers a library folder asks `holds`
// first, so that no command acts on another library's folder.
#include <optional>
#include <string>

#include "core/src/registration/metadata.hpp"
#include "core/src/registration/product_hints.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::kontakt {

using vantoria_core::Result;

// A library's identity: the name, HU and JDX of its NICNT. The library looked for may be known
// by less: its HU and JDX are known once Kontakt's records hold it, and an empty name stands
// for a library of which nothing is known, which any library's NICNT answers.
struct Identity {
    std::string name;
    std::optional<std::string> hu, jdx;

    static Identity of(const vantoria_core::registration::Hints& hints);
    static Identity of(const vantoria_core::registration::Metadata& record);

    // Whether `hints` name this library, as far as it is known.
    bool matches(const vantoria_core::registration::Hints& hints) const;
    bool matches(const Identity& found) const;
    bool operator==(const Identity&) const = default;
};

inline constexpr const char* other_library_message = "Esta pasta contém outra biblioteca: ";

// How a refusal names the library `found`: by its name, and where that is also the name of the
// library looked for (another maker's library of the same name), by its HU and JDX as well.
std::string described(const Identity& found, const Identity& looked_for);
inline constexpr const char* unreadable_other_message =
    "O NICNT desta pasta não pôde ser lido e não é desta biblioteca: ";

// Whether the top of `folder`, reached without links, holds `library`'s NICNT at this moment:
// exactly one NICNT, whose hints name that library. A folder without one is refused as
// `library_at_top` refuses it; one holding another library's NICNT is refused naming that
// library and the folder. A NICNT whose hints cannot be read is the library's own, damaged (its
// repair mends it), only where its file name is the library's and no record of Kontakt's names
// another library at the folder; otherwise the folder is refused naming it and that NICNT.
Result<void> holds(const std::string& folder, const Identity& library);

// The name of the library whose NICNT stands at the top of `folder` (the hints' name, else the
// NICNT file's), found without following links; none where no NICNT stands there.
std::optional<std::string> library_at(const std::string& folder);

}  // namespace vantoria_desktop::kontakt
