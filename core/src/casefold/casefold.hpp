#pragma once
// Unicode full case folding (CaseFolding.txt statuses C and F; no Turkic rules, no
// normalization): the one comparison key for names of library files, sample references and
// archive entries. Beside it the full lower-case mapping, for the rules that lower-case text
// rather than fold it (download manifests).
#include <string>
#include <string_view>

namespace vantoria_core::casefold {

// Each character replaced by its folding (one to three characters). The input is expected to
// be UTF-8; an ill-formed part becomes U+FFFD, so the output is always valid UTF-8.
std::string fold(std::string_view text);

// The letters of a name without their marks, case or dot ("Ça.wav", "c\u0327a.WAV" and "ca.wav"
// alike; ß gives "ss", ς and Σ "σ", ı and I "i"): wider than the folding of any volume, so that
// two names a volume could take for one have one skeleton. Only for finding the names worth
// asking a volume about, never a name's identity. Ill-formed UTF-8 as in `fold`.
std::string skeleton(std::string_view text);

// Each character replaced by its full lower-case mapping, as Python's str.lower() does it:
// UnicodeData.txt with the unconditional rules of SpecialCasing.txt ("İ" becomes "i̇", "ẞ" "ß")
// and the final sigma ("ΟΔΟΣ" becomes "οδος", "ΣΑ" "σα"); no rule of one language (Turkish,
// Lithuanian). Ill-formed UTF-8 as in `fold`.
std::string lower(std::string_view text);

}  // namespace vantoria_core::casefold
