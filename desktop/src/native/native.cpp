/*
 * Looks for running music programs by process name, asks Kontakt to quit and moves folders to the
 * Trash. Two matches are at work: ensure_idle passes the process listing to music_hosts_in, which
 * compares lower-cased names with a table of prefixes, while close_kontakt and kontakt_running
 * compare exact executable names. No state is kept between calls, so an answer holds only for the
 * moment it was taken.
 */
#include "desktop/src/native/native.hpp"

#include <array>
#include <thread>

#include "core/src/encoding/utf8.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/platform/processes/processes.hpp"
#include "desktop/src/platform/trash/trash.hpp"
#include "desktop/src/platform/unicode/unicode.hpp"

namespace vantoria_desktop::native {

namespace {

namespace processes = platform::processes;

// Entries must be lower case, because names are lowered before the comparison. The size must equal
// the number of entries: a larger one leaves empty strings at the end, and those match a name that
// starts with a hyphen.
constexpr std::array<std::string_view, 23> music_hosts = {
    "logic pro",        "garageband",
    "mainstage",        "live",
    "ableton",          "reaper",
    "cubase",           "nuendo",
    "studio one",       "pro tools",
    "fl studio",        "fl64",
    "bitwig",           "digital performer",
    "reason",           "maschine",
    "komplete kontrol", "vienna ensemble",
    "cantabile",        "gig performer",
    "pluginhost",       "kontakt 7",
    "kontakt 8",
};

bool is_music_host(std::string_view name) {
    for (std::string_view host : music_hosts) {
        if (!name.starts_with(host)) continue;
        // The prefix must end at a word boundary: "live" matches "live" and "live 12" but not
        // "livestream". The size test comes first and keeps the index inside the name.
        if (name.size() == host.size() || name[host.size()] == ' ' || name[host.size()] == '-')
            return true;
    }
    return false;
}

bool is_kontakt(const processes::Running& process) {
    std::string_view name = vantoria_core::paths::last_name(process.executable);
    return name == "Kontakt 7" || name == "Kontakt 8";
}

}  // namespace

std::vector<std::string> music_hosts_in(std::string_view listing) {
    // The views cut below point into this string, so it has to outlive the loop.
    const std::string text = vantoria_core::encoding::utf8_lossy(listing);
    std::vector<std::string> found;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = vantoria_core::encoding::trim_white_space(rest.substr(0, end));
        // A last line without a newline empties the rest, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::string_view name = vantoria_core::paths::last_name(line);
        if (name.empty()) continue;
        std::string lowered = platform::unicode::lower_case(name);
        if (is_music_host(lowered)) found.push_back(std::move(lowered));
    }
    return found;
}

Result<void> ensure_idle() {
    auto listing = TRY(processes::listing());
    auto running = music_hosts_in(listing);
    if (running.empty()) return {};
    std::string message = hosts_running_prefix;
    for (size_t i = 0; i < running.size(); ++i) {
        if (i) message += ", ";
        message += running[i];
    }
    return vantoria_core::fail(std::move(message));
}

std::vector<std::string> kontakt_running() {
    std::vector<std::string> names;
    for (const auto& process : processes::own())
        if (is_kontakt(process))
            names.emplace_back(vantoria_core::paths::last_name(process.executable));
    return names;
}

Result<void> close_kontakt(const vantoria_core::pipeline::Control& control, CloseTiming timing) {
    // A refused request returns at once, although instances earlier in the list may already have
    // been asked to quit.
    for (const auto& process : processes::own()) {
        if (is_kontakt(process) && !processes::terminate(process))
            return vantoria_core::fail(kontakt_refused_message);
    }
    const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
    for (;;) {
        // Tested before the checkpoint and the deadline, so a Kontakt that has just closed counts
        // as success even when time is up. With the default timing the list is read about every
        // 250 ms for 120 s.
        if (kontakt_running().empty()) return {};
        TRY(control.checkpoint());
        if (std::chrono::steady_clock::now() > deadline)
            return vantoria_core::fail(kontakt_still_open_message);
        std::this_thread::sleep_for(timing.poll);
    }
}

Result<void> trash(const std::string& path) {
    // A NUL would cut the path short and an empty one would name the current folder.
    if (path.empty() || path.find('\0') != std::string::npos ||
        !vantoria_core::encoding::is_valid_utf8(path))
        return vantoria_core::fail(invalid_path_message);
    // The system's own words are not passed on, but the folder that stayed is named.
    if (!platform::trash::move_to_trash(path))
        return vantoria_core::fail(vantoria_core::Error(trash_failed_message).naming(path));
    return {};
}

}  // namespace vantoria_desktop::native
