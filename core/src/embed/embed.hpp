#pragma once
// Files compiled into the program (see cmake/embed.cmake).
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vantoria_core::embed {

struct File {
    std::string_view name;  // path relative to the embedded folder, "/"-separated
    std::span<const unsigned char> bytes;

    std::string_view text() const {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
};

// The file of exactly this name (case-sensitive), if any.
inline std::optional<File> find(std::span<const File> files, std::string_view name) {
    for (const File& file : files)
        if (file.name == name) return file;
    return std::nullopt;
}

}  // namespace vantoria_core::embed
