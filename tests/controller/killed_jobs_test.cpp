// Jobs that leave a mark (an uninstallation with or without the Trash, a clearing of the
// references, a relocation), each killed with SIGKILL at a random instant of its run through the
// real neighbours, as a crash, a power cut or a user's "kill -9" would stop it. After the
// restart the state document shows what is on disk: untouched, finished, or stopped partway
// with the one command that finishes it; that command then leaves the library as an
// uninterrupted run would. The instants come from a printed seed; VT_KILL_SEED replays it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/controller/real_services.hpp"

using namespace vantoria_test::real_services;
using Clock = std::chrono::steady_clock;

namespace {

namespace elevation = platform::elevation;

constexpr int kills_per_kind = 4;

struct Kind {
    const char* action;
    bool to_trash;  // the uninstallation's Trash choice
    const char* outcome;
};

const Kind kinds[] = {
    {"uninstall", true, "uninstalled"},
    {"uninstall", false, "uninstalled"},
    {"clearReferences", false, "referenceUpdated"},
    {"relocate", false, "referenceUpdated"},
};

std::string name_of(const Kind& kind) {
    return std::string(kind.action) + (kind.to_trash ? " to the Trash" : "");
}

uint64_t chosen_seed() {
    if (const char* given = std::getenv("VT_KILL_SEED")) return std::strtoull(given, nullptr, 10);
    return std::random_device{}();
}

// Sets up the library for the job: installed, and moved away for the commands of a missing one.
void prepare(const Kind& kind, vantoria_devservice::DevService& service,
             std::shared_ptr<vantoria_test::MemoryKeychain> keychain) {
    Page page(service, keychain);
    page.install();
    if (std::string(kind.action) != "uninstall") move_library();
}

// The job run through to its end, timed from its command to its outcome.
Clock::duration uninterrupted(const Kind& kind, vantoria_devservice::DevService& service,
                              std::shared_ptr<vantoria_test::MemoryKeychain> keychain) {
    Page page(service, keychain);
    uninstall_answer(page, kind.to_trash);
    page.main.folders = {moved};
    const auto start = Clock::now();
    page.job(kind.action, kind.outcome);
    return Clock::now() - start;
}

// Runs the job in a child process with a broker of its own and kills it `delay` after its
// command was posted.
void killed_after(const Kind& kind, Clock::duration delay, elevation::Backend& broker,
                  vantoria_devservice::DevService& service,
                  std::shared_ptr<vantoria_test::MemoryKeychain> keychain) {
    const bool killed = killed_at(
        broker,
        [&](const std::function<void()>& reached) {
            Page page(service, keychain);
            uninstall_answer(page, kind.to_trash);
            page.main.folders = {moved};
            page.main.post({{"action", kind.action}, {"id", product}});
            reached();
            page.main.run_until([] { return false; }, vantoria_test::hang_bound);
        },
        [&] { std::this_thread::sleep_for(delay); });
    EXPECT_TRUE(killed) << "the run did not start or was not killed";
}

// Every record the installation left still names `folder`, which may have been moved away.
void expect_recorded_at(const std::string& folder) {
    const std::string account = data_root + "/" + vantoria_devservice::ana_id;
    EXPECT_EQ(Json::parse(text_of(account + "/installations.json"))[std::to_string(product)],
              folder);
    EXPECT_TRUE(present(xml));
    EXPECT_TRUE(present(plist));
    EXPECT_EQ(Json::parse(text_of(product_record))["ContentDir"], folder);
    EXPECT_TRUE(present(user_plist));
    EXPECT_EQ(Json::parse(text_of(owners))["cordas"]["library"], folder);
}

bool lists(const Json& state, const char* member) {
    return state[member] == Json::array({product});
}

// What the state shows after the restart, checked against the disk, and the command the page
// then offers to finish the job (empty when there is nothing to finish).
std::string shown_after_restart(const Kind& kind, const Json& state) {
    const std::string action = kind.action;
    const bool relocation = action == "relocate";
    EXPECT_EQ(state["activationPending"], Json::array());
    const Json& unfinished = state["unfinished"];
    if (!unfinished.empty()) {
        // Stopped partway: the library shows where it is, with what finishes the job.
        const bool folder_there = present(action == "uninstall" ? library : moved);
        const std::string finishing = relocation                              ? "relocate"
                                      : action == "uninstall" && folder_there ? "uninstall"
                                                                              : "clearReferences";
        EXPECT_EQ(unfinished, (Json{{"101", {{"command", finishing}, {"job", action}}}}));
        EXPECT_TRUE(lists(state, action == "uninstall" && folder_there ? "installed" : "missing"))
            << state.dump();
        return finishing;
    }
    const bool untouched =
        relocation ? lists(state, "missing") : lists(state, "installed") || lists(state, "missing");
    if (untouched) {
        // Killed before the job changed anything: everything as it was, and the same command.
        EXPECT_TRUE(lists(state, action == "uninstall" ? "installed" : "missing")) << state.dump();
        expect_recorded_at(library);
        return action;
    }
    // Killed after the job's end.
    if (relocation) {
        EXPECT_TRUE(lists(state, "installed")) << state.dump();
        expect_registered_at(moved);
    } else {
        EXPECT_EQ(state["installed"], Json::array());
        EXPECT_EQ(state["missing"], Json::array());
        expect_unregistered(library);
    }
    return "";
}

// The library after the job has run to its end, whether in one go or finished after a kill.
void expect_finished(const Kind& kind, Page& page) {
    const std::string action = kind.action;
    Json state = page.state();
    EXPECT_EQ(state["unfinished"], Json::object());
    EXPECT_EQ(state["activationPending"], Json::array());
    if (action == "relocate") {
        EXPECT_TRUE(lists(state, "installed")) << state.dump();
        expect_registered_at(moved);
        page.job("uninstall", "uninstalled");  // for the next round
        return;
    }
    EXPECT_EQ(state["installed"], Json::array());
    EXPECT_EQ(state["missing"], Json::array());
    expect_unregistered(library);
    if (action == "uninstall")
        EXPECT_EQ(present(library), !kind.to_trash);
    else
        EXPECT_TRUE(present(moved + "/Cordas.nicnt"));
}

}  // namespace

TEST(KilledJobs, AJobKilledAtARandomInstantShowsWhatIsOnDiskAndIsFinishedFromThePage) {
    const uint64_t seed = chosen_seed();
    std::printf("kill instants from seed %llu (VT_KILL_SEED=%llu replays them)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    SCOPED_TRACE("VT_KILL_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    as_user(
        [&](auto& service, auto keychain) {
            size_t spare = 0;
            for (const Kind& kind : kinds) {
                SCOPED_TRACE(name_of(kind));
                prepare(kind, service, keychain);
                const auto span = uninterrupted(kind, service, keychain);
                {
                    Page page(service, keychain);
                    expect_finished(kind, page);
                }
                std::filesystem::remove_all(moved);
                std::filesystem::remove_all(library);

                for (int round = 0; round < kills_per_kind; ++round) {
                    // Some instants fall after the job's end, which must show as finished.
                    const auto delay = std::chrono::duration_cast<Clock::duration>(
                        span * std::uniform_real_distribution<double>(0.0, 1.25)(random));
                    SCOPED_TRACE(
                        "killed after " +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
                        " µs of " +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::microseconds>(span).count()));
                    prepare(kind, service, keychain);
                    killed_after(kind, delay, *spare_brokers.at(spare++), service, keychain);

                    Page page(service, keychain);
                    uninstall_answer(page, kind.to_trash);
                    const std::string command = shown_after_restart(kind, page.state());
                    if (!command.empty()) {
                        page.main.folders = {moved};
                        page.job(command,
                                 command == "uninstall" ? "uninstalled" : "referenceUpdated");
                    }
                    expect_finished(kind, page);
                    std::filesystem::remove_all(moved);
                    std::filesystem::remove_all(library);
                }
            }
        },
        [] { start_spare_brokers(std::size(kinds) * kills_per_kind); });
}
