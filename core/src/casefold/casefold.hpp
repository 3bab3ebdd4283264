#pragma once
// Unicode full case folding (CaseFolding.txt statuses C and F; no Turkic rules, no
// normalization): the one comparison key for names of library files, sample references and
// archive entries.
#include <string>
#include <string_view>

namespace vantoria_core::casefold {

// Each character replaced by its folding (one to three characters). The input is expected to
// be UTF-8; an ill-formed part becomes U+FFFD, so the output is always valid UTF-8.
std::string fold(std::string_view text);

}  // namespace vantoria_core::casefold
