#pragma once
// Property lists: a reader for the binary and XML forms, and the property-list tool, which
// does for the program what the system's preference tools do (write a string or an integer
// key, read a key back as text, delete a whole list, convert a list to the binary form).
//
// The tool works in-process and runs nothing. Every file is reached without following a link
// anywhere on its path; a list is never changed in place (a temporary file beside it, flushed,
// then renamed over it); a new list gets mode 0644 whatever the file-creation mask, an existing
// one keeps its mode (and, for a root caller, its owner), except through the shared tool.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::platform::plist {

using vantoria_core::Result;

// One value of a list's top level, as far as the program looks into it.
struct Value {
    enum class Kind { string, integer, other };
    Kind kind = Kind::other;
    std::string text;               // a string's bytes
    std::optional<int64_t> number;  // an integer within the signed 64-bit range
};

struct Document {
    bool dictionary = false;  // whether the top level is a dictionary
    std::map<std::string, Value> entries;
};

// Reads a property list in the binary or the XML form.
Result<Document> parse(std::string_view bytes);

class Tool {
  public:
    virtual ~Tool() = default;
    // Sets one key of the list at `path` (created when missing; an existing file must hold a
    // dictionary), leaving its other keys as they are.
    virtual Result<void> write_string(const std::string& path, const std::string& key,
                                      const std::string& value) = 0;
    virtual Result<void> write_integer(const std::string& path, const std::string& key,
                                       int64_t value) = 0;
    // The key's value as text followed by a line feed: a string as it stands, an integer in
    // decimal, a boolean as 1 or 0. A missing file or key is a failure.
    virtual Result<std::string> read(const std::string& path, const std::string& key) = 0;
    // Deletes the whole list: the file is removed. A missing file is a failure.
    virtual Result<void> remove(const std::string& path) = 0;
    // Rewrites the list in the binary form. A missing or unreadable file is a failure.
    virtual Result<void> convert_binary(const std::string& path) = 0;
};

// The in-process tool over libplist.
Tool& system_tool();
// The same tool for lists that every user of the machine reads (Kontakt's system-wide lists):
// every list it writes ends with mode 0644, also one that had another mode, and for a root
// caller owned by root, so that each user's Kontakt can read it and no other user change it.
Tool& shared_tool();

}  // namespace vantoria_desktop::platform::plist
