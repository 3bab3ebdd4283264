#pragma once
// The registration record of a small library named "Lib" in `folder`, as the privileged steps of
// these tests register and remove it.
#include <string>

#include "core/src/registration/product_hints.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "tests/support/temp_dir.hpp"

namespace vantoria_test {

inline vantoria_core::registration::Metadata library_record(const std::string& folder) {
    vantoria_core::registration::Metadata record;
    record.xml = MUST(vantoria_core::registration::extract(
        "<ProductHints><Product><Name>Lib</Name><HU>H</HU><JDX>J</JDX></Product></ProductHints>"));
    record.name = "Lib";
    record.hu = "H";
    record.jdx = "J";
    record.contentVersion = "1.0.0";
    record.library = folder;
    record.hfs = MUST(vantoria_privileged::kontakt::hfs(folder));
    return record;
}

}  // namespace vantoria_test
