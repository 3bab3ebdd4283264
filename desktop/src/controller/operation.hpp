#pragma once
// The variants of the installation road. Commands name them, and job records store them, by
// their texts ("install", "update", "updateSamples", "repair", "backup", "reinstall",
// "configure"); the road itself passes the enum.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace vantoria_desktop::controller {

enum class Operation { install, update, update_samples, repair, backup, reinstall, configure };

inline constexpr std::array<std::pair<Operation, std::string_view>, 7> operation_names = {{
    {Operation::install, "install"},
    {Operation::update, "update"},
    {Operation::update_samples, "updateSamples"},
    {Operation::repair, "repair"},
    {Operation::backup, "backup"},
    {Operation::reinstall, "reinstall"},
    {Operation::configure, "configure"},
}};

// The text of an operation in commands, events and job records.
constexpr std::string_view operation_name(Operation operation) {
    for (const auto& [value, name] : operation_names)
        if (value == operation) return name;
    return {};
}

// The operation a text names; none for any other text.
constexpr std::optional<Operation> parse_operation(std::string_view name) {
    for (const auto& [value, text] : operation_names)
        if (text == name) return value;
    return std::nullopt;
}

// The in-place updates of one group of the library's files.
constexpr bool is_update(Operation operation) {
    return operation == Operation::update || operation == Operation::update_samples;
}

}  // namespace vantoria_desktop::controller
