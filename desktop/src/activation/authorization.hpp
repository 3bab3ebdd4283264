#pragma once
// The administrator right of the process and the privileged launcher. The three rx_ functions
// are a small C bridge over the elevation backend: the right is obtained once (the user may be
// asked), kept for the rest of the run and released at quit; each privileged step starts the
// launcher script with it, which copies the writer into a private root stage, checks its SHA-256
// and runs it with its own copy of the request file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/src/result/result.hpp"
#include "desktop/src/platform/elevation/elevation.hpp"

extern "C" {
// 0 when the process holds the right afterwards, else the status of the refusal.
int32_t rx_prepare_authorization(void);
// Frees the held right, if any.
void rx_release_authorization(void);
// Runs the launcher for the writer with the right. On 0 `output` holds what the launched
// programs printed on standard output (at most `capacity` - 1 bytes), NUL-terminated; on any
// other status it is untouched. The status never carries the script's or writer's exit status.
int32_t rx_authorize(const char* writer, const char* request, const char* sha256, char* output,
                     size_t capacity);
}

namespace vantoria_desktop::activation {

using vantoria_core::Result;

inline constexpr const char* authorization_cancelled_message =
    "Autorização administrativa cancelada.";
// No one could be asked for the right: the session has no authentication agent, or the system's
// authority cannot be reached.
inline constexpr const char* authorization_no_agent_message =
    "Não foi possível pedir a senha de administrador: nenhum agente de autenticação do polkit "
    "atende nesta sessão.";
inline constexpr const char* authorization_no_authority_message =
    "Não foi possível pedir a senha de administrador: o polkit não responde (sem barramento do "
    "sistema).";

// Obtains the right for the process (asking the user when it is not held yet) and keeps it. A
// right that no one could be asked for fails with its own message; every other refusal is the
// cancellation's.
Result<void> prepare();

// Replaces the elevation backend (by default the one for the process's user) and forgets any held
// right; returns the one it replaced.
std::unique_ptr<platform::elevation::Backend> use_backend(
    std::unique_ptr<platform::elevation::Backend> backend);

}  // namespace vantoria_desktop::activation
