/*
 * Puts product hints as XML between a fixed binary head and tail, leaving out an unset content
 * version.
 */
#include "tests/support/formats/nicnt_builder.hpp"

namespace vantoria_test::formats {

std::string nicnt(const ProductHints& hints) {
    std::string xml = "<ProductHints>\n  <Product>\n    <Name>" + hints.name + "</Name>\n    <HU>" +
                      hints.hu + "</HU>\n    <JDX>" + hints.jdx + "</JDX>\n";
    if (hints.content_version)
        xml += "    <ContentVersion>" + *hints.content_version + "</ContentVersion>\n";
    xml += "  </Product>\n</ProductHints>";
    // The explicit lengths keep the zero bytes, at which a plain literal would end.
    return std::string("\x2F\x00\x00\x00NI", 6) + xml + std::string("\x00\xFF", 2);
}

}  // namespace vantoria_test::formats
