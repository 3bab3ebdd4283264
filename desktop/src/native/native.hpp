#pragma once
// Native checks and actions of the controller's flows: no music host may run while a library or
// Kontakt's records change, running Kontakt 7 and 8 are asked to quit, and library folders go to
// the Trash. All of them run on the controller thread.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/pipeline/control.hpp"
#include "core/src/result/messages.hpp"
#include "core/src/result/page_text.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::native {

using vantoria_core::Result;

inline constexpr const char* hosts_running_prefix = "Feche os aplicativos antes de continuar: "_tr;
inline constexpr const char* kontakt_refused_message =
    "Feche o Kontakt 7/8 e tente concluir a instalação novamente.";
inline constexpr const char* kontakt_still_open_message =
    "O Kontakt continua aberto. Salve seu trabalho, feche-o e tente novamente.";
inline constexpr const char* invalid_path_message = vantoria_core::messages::invalid_path;
inline constexpr const char* trash_failed_message =
    "Não foi possível mover a biblioteca para a Lixeira.";

// Fails with hosts_running_prefix and the running music hosts when any runs.
Result<void> ensure_idle();
// The music hosts in a process listing (one program path per line): their lower-case names in
// listing order, repeats included.
std::vector<std::string> music_hosts_in(std::string_view listing);

// "Kontakt 7" and "Kontakt 8", once per running instance of the user's.
std::vector<std::string> kontakt_running();

struct CloseTiming {
    std::chrono::milliseconds deadline{120'000};
    std::chrono::milliseconds poll{250};
};
// Asks every running Kontakt 7 and 8 to quit and waits until none runs, passing the job's
// checkpoint between checks.
Result<void> close_kontakt(const vantoria_core::pipeline::Control& control,
                           CloseTiming timing = {});

// Moves a file or folder to the user's Trash.
Result<void> trash(const std::string& path);

}  // namespace vantoria_desktop::native
