#pragma once
// The purchase link: the maker's purchase page, opened in the user's browser.
#include <string>

#include "core/src/result/result.hpp"

namespace vantoria_desktop {

inline constexpr const char* open_failed_message = "Não foi possível abrir o navegador.";

// Opens the purchase address of the build with the system's open tool.
vantoria_core::Result<void> open_purchase();

// Runs `tool` with the arguments "open", "--" and the address, input and output connected to
// nothing, and waits; fails with open_failed_message unless it exits with status 0.
vantoria_core::Result<void> open_with(const std::string& tool, const std::string& address);

}  // namespace vantoria_desktop
