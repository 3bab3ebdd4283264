#pragma once
// A library's registration record: its identity as its own NICNT states it, and the folder it
// lies in. Every Kontakt record written for a library is derived from it.
#include <string>
#include <string_view>

#include "core/src/json/json.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_core::registration {

using vantoria_core::Result;

struct Metadata {
    std::string name;            // the hints' Name; Kontakt's records are named after it
    std::string hu;              // the hints' HU
    std::string jdx;             // the hints' JDX
    std::string xml;             // the normalised product hints document
    std::string library;         // the library folder (POSIX path)
    std::string contentVersion;  // the hints' ContentVersion, else the builder's version
    std::string hfs;             // the library folder in HFS form; carried, not validated

    // Re-reads `xml` and insists that the record agrees with it; also checks the content
    // version and the library path. The first failure found is returned.
    Result<void> validate() const;

    bool operator==(const Metadata&) const = default;
};

// "Nome da biblioteca inválido no NICNT." unless the name can name Kontakt's records.
Result<void> validate_name(std::string_view name);
// "Versão do conteúdo inválida" unless the text is 1 to 4 dot-separated digit runs with an
// optional "-" or "+" tail of letters, digits, "." and "-".
Result<void> validate_version(std::string_view version);

// The JSON form: an object of the seven texts.
json::Json to_json(const Metadata& record);
// Reads the JSON form: the six keys besides `hfs` are required, every value must be a string,
// other keys are skipped.
Result<Metadata> from_json(const json::Json& value);
// The same from JSON text; a key given twice is refused.
Result<Metadata> read_json(std::string_view text);

}  // namespace vantoria_core::registration
