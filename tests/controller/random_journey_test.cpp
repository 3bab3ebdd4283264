// A seeded random journey through the real neighbours, as a fuzzer walks a reader's input: three
// libraries laid out installed, unfinished, copied and altered among the user's own files, then
// random runs of what a user does: each kind of command in its fair share, with random answers
// and picks, and the user's own moves, renames, links, bind mounts, hard links, closed folders,
// read-only volumes, deletions, damaged NICNTs and look-alike libraries of the same name between
// commands and while a job waits (a picked copy swapped while a question is open among them),
// and restarts of the application between steps. After every step: no byte outside the
// commanded library's own folder changed, no record of another library changed (Kontakt's
// system-wide and user records, the installed-products records, the artwork, the application's
// own), the Trash received nothing but that folder, every record names a folder that holds its
// library or the library is shown missing or unfinished; and at the end of each run the commands
// the page offers lead every library to a settled state, where one of the commands the page
// then offers succeeds.
//
// VT_JOURNEY_SEED picks the seed (a fixed one by default) and VT_JOURNEY_STEPS the number of
// steps; a failure names the seed and the step, and the same seed walks the same journey. Each
// invariant has a test of its own where a rogue act of the test breaks it, and the journey must
// catch it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "tests/controller/journey_records.hpp"
#include "tests/controller/real_services.hpp"

using namespace vantoria_test::real_services;

namespace {

namespace fs = std::filesystem;
namespace journey = vantoria_test::journey;

// Cordas, Metais and Flautas; Cordas has two later releases, published as installations of it
// complete: a new instrument, then a new sample.
const std::vector<Library> libraries_served = {
    {101, "Cordas", "ABC"}, {102, "Metais", "MET"}, {103, "Flautas", "FLA"}};

const std::string shared = "/Users/Shared";
const std::string copies = shared + "/Copias";

// The two accounts that share the machine and own every library.
struct Account {
    const char* id;
    const char* email;
    const char* password;
};
const std::vector<Account> accounts = {
    {vantoria_devservice::ana_id, "ana@example.com", "senha-ana"},
    {"0b9e8d7c-6a5f-4e3d-8c2b-1a0f9e8d7c6b", "bruno@example.com", "senha-bruno"}};

std::string account_folder(const Account& account) {
    return data_root + "/" + account.id;
}
// The parents a library is installed into, the last one inside no library.
const std::vector<std::string> parents = {libraries, shared + "/Outros", shared + "/Outros/Mais"};

Json journey_seed() {
    Json seed = seed_serving(libraries_served);
    Json& cordas = seed["libraries"][0];
    Json instruments = cordas, samples = cordas;
    instruments["id"] = "m-101-2";
    instruments["releases"] = {{"instruments", "I2"}, {"samples", "S1"}};
    instruments["files"].push_back(
        data_file("Instruments/Viola.nki", transfer_fixtures::instrument_playing("arco.wav")));
    samples = instruments;
    samples["id"] = "m-101-3";
    samples["releases"]["samples"] = "S2";
    for (Json& file : samples["files"])
        if (file["path"] == "Samples/arco.wav")
            file = data_file("Samples/arco.wav", "RIFF-arco" + std::string(64, 'b'));
    cordas["later"] = Json::array({instruments, samples});
    Json& bruno = seed["accounts"][1];
    bruno["verify"] = false;
    bruno["owned"] = seed["accounts"][0]["owned"];
    return seed;
}

using vantoria_test::journey::lower;

// The identity of the library whose NICNT lies at the folder's top, read without following
// links: "<name>/<HU>", or "<file name>/?" for a NICNT that cannot be read; "" when the folder is
// no real folder or its top holds no NICNT or several.
std::string library_at(const std::string& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return "";
    std::error_code error;
    std::vector<std::string> found;
    const auto between = [](const std::string& bytes, const std::string& tag) {
        const size_t from = bytes.find("<" + tag + ">"), to = bytes.find("</" + tag + ">");
        return from == std::string::npos || to == std::string::npos || to < from
                   ? std::string()
                   : bytes.substr(from + tag.size() + 2, to - from - tag.size() - 2);
    };
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_symlink() || !entry.is_regular_file() ||
            lower(entry.path().extension()) != ".nicnt")
            continue;
        const std::string bytes = vantoria_test::read_file(entry.path());
        const std::string name = between(bytes, "Name"), hu = between(bytes, "HU");
        found.push_back(name.empty() || hu.empty() ? entry.path().stem().string() + "/?"
                                                   : name + "/" + hu);
    }
    return found.size() == 1 ? found[0] : "";
}

// Whether a folder's identity is the library's: its name and HU, or a NICNT of its name that
// cannot be read.
bool belongs(const std::string& identity, const Library& library) {
    return identity == library.name + "/" + library.hu || identity == library.name + "/?";
}

bool inside(const std::string& path, const std::string& folder) {
    return path == folder || path.starts_with(folder + "/");
}

// Every folder of /Users whose top holds a library (the Trash and the records left out), with
// the library's name.
std::map<std::string, std::string> libraries_on_disk() {
    std::map<std::string, std::string> found;
    std::error_code error;
    const auto options = fs::directory_options::skip_permission_denied;
    for (auto it = fs::recursive_directory_iterator("/Users", options, error); it != fs::end(it);
         it.increment(error)) {
        const std::string path = it->path();
        if (std::find(records.begin(), records.end(), path) != records.end()) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink() || !it->is_directory()) continue;
        if (auto name = library_at(path); !name.empty()) found[path] = name;
    }
    return found;
}

bool listed(const Json& state, const char* list, uint32_t id) {
    for (const Json& entry : state[list])
        if (entry == id) return true;
    return false;
}

std::optional<std::string> text_at(const Json& object, const std::string& key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return std::nullopt;
    return object[key].get<std::string>();
}

std::optional<std::string> recorded_folder(const Json& state, uint32_t id) {
    return text_at(state["installationPaths"], std::to_string(id));
}

std::optional<std::string> unfinished_command(const Json& state, uint32_t id) {
    const Json& jobs = state["unfinished"];
    if (!jobs.is_object() || !jobs.contains(std::to_string(id))) return std::nullopt;
    return text_at(jobs[std::to_string(id)], "command");
}

// The folder the product's job record names, while it has one.
std::optional<std::string> job_target(const Account& account, uint32_t id) {
    const std::string path =
        account_folder(account) + "/installation-job-" + std::to_string(id) + ".json";
    Json record = Json::parse(text_of(path), nullptr, false);
    return text_at(record, "target");
}

// Whether the installed release of a part of the library differs from the published one.
bool part_changed(const Json& state, uint32_t id, const std::string& part) {
    const Json& installed = state["installedReleases"];
    if (!installed.is_object() || !installed.contains(std::to_string(id))) return false;
    auto mine = text_at(installed[std::to_string(id)], part);
    for (const Json& entry : state["catalog"])
        if (entry.value("id", 0u) == id && entry.contains("releases"))
            if (auto published = text_at(entry["releases"], part))
                return mine && *mine != *published;
    return false;
}

// The commands the page offers for the product in this state, card and details together.
std::vector<std::string> offered(const Json& state, uint32_t id) {
    const bool installed = listed(state, "installed", id), missing = listed(state, "missing", id),
               pending = listed(state, "activationPending", id);
    const auto unfinished = unfinished_command(state, id);
    std::vector<std::string> commands;
    if (unfinished) commands.push_back(*unfinished);
    if (missing) {
        commands.push_back("install");
        if (unfinished != "clearReferences") commands.push_back("relocate");
        commands.push_back("clearReferences");
    }
    if (pending) {
        commands.push_back("configure");
        commands.push_back("discardInstallation");
    }
    if (installed) {
        commands.push_back("repair");
        commands.push_back("uninstall");
        commands.push_back("paths");
        for (const char* part : {"instruments", "samples"})
            if (part_changed(state, id, part))
                commands.push_back(part == std::string("samples") ? "updateSamples" : "update");
    }
    if (!installed && !missing && !pending && !unfinished) {
        commands.push_back("install");
        commands.push_back("backup");
    }
    return commands;
}

// The state document's lists of libraries, for a failure's message.
std::string lists(const Json& state) {
    Json shown = Json::object();
    for (const char* list :
         {"installed", "missing", "activationPending", "unfinished", "installationPaths"})
        shown[list] = state[list];
    return vantoria_core::json::dump(shown);
}

bool settled(const Json& state, uint32_t id) {
    return !listed(state, "missing", id) && !listed(state, "activationPending", id) &&
           !unfinished_command(state, id);
}

// Every folder a record of the product names: Kontakt's system-wide and user-level records and
// the artwork's owner, and, once Kontakt knows the library, the application's own record (before,
// it names where an installation under way goes).
std::vector<std::string> record_folders(const Json& state, const Library& library) {
    std::vector<std::string> folders;
    if (auto registered = references::registered_path(library.name))
        folders.push_back(registered->folder);
    Json product =
        Json::parse(text_of(kontakt::installed_products_record(library.name)), nullptr, false);
    if (auto folder = text_at(product, "ContentDir")) folders.push_back(*folder);
    Json owned = Json::parse(text_of(owners), nullptr, false);
    if (owned.is_object() && owned.contains(lower(library.name)))
        if (auto folder = text_at(owned[lower(library.name)], "library"))
            folders.push_back(*folder);
    if (!folders.empty() || listed(state, "installed", library.id))
        if (auto folder = recorded_folder(state, library.id)) folders.push_back(*folder);
    return folders;
}

// Where the Trash's entries came from, by their .trashinfo records.
std::map<std::string, std::string> trash_origins() {
    std::map<std::string, std::string> origins;
    for (const std::string& name : trashed()) {
        const std::string info = text_of(trash + "/info/" + name + ".trashinfo");
        const size_t at = info.find("Path=");
        origins[name] =
            at == std::string::npos ? "" : info.substr(at + 5, info.find('\n', at) - at - 5);
    }
    return origins;
}

std::string remove_percent_encoding(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            plain += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

uint64_t setting(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// What the journey checks after every step.
enum class Invariant {
    bytes,           // no byte outside the commanded library's own folders changed
    records,         // no record of another library changed
    trash,           // the Trash received only the commanded library's folder
    record_folders,  // every record names a folder holding its library, or it is shown astray
    way_on,          // every library settles, and a settled one has a command that succeeds
    temporaries,     // no failure names one of the application's temporaries
    finished,        // every command finishes
};

const char* name_of(Invariant invariant) {
    switch (invariant) {
        case Invariant::bytes:
            return "a byte outside the commanded library changed";
        case Invariant::records:
            return "a record of another library changed";
        case Invariant::trash:
            return "the Trash received what is not the library's";
        case Invariant::record_folders:
            return "a record names a folder not holding its library";
        case Invariant::way_on:
            return "a library is left without a way on";
        case Invariant::temporaries:
            return "a failure names a temporary";
        case Invariant::finished:
            return "a command did not finish";
    }
    return "";
}

// A misbehaviour of the test's own, which the journey must catch: it stands in for a command
// that does more than it may.
enum class Rogue {
    none,
    other_product_records,  // every uninstallation appends a byte to the others' records
    other_system_records,   // every command appends a byte to the others' system property lists
    other_own_records,      // every command rewrites another library's folder in its own records
    user_file,              // every command appends a byte to a file it does not own
    trash_other,            // every command moves a file it does not own to the Trash
    record_astray,          // every command points its library's record at a folder it is not in
    no_way_on,              // once settled, the service refuses every request
};

class Journey {
  public:
    Journey(vantoria_devservice::DevService& service,
            std::shared_ptr<vantoria_test::MemoryKeychain> keychain, uint64_t seed,
            Rogue rogue = Rogue::none)
        : service_(service),
          keychain_(std::move(keychain)),
          page_(std::make_unique<Page>(service, keychain_)),
          random_(seed),
          seed_(seed),
          rogue_(rogue) {}

    void walk(uint64_t steps) {
        while (step_ < steps && !stopped()) {
            lay_out();
            const uint64_t end = std::min(steps, step_ + 8 + below(8));
            while (step_ < end && !stopped())
                chance(55) ? command() : user_act_step();
            if (!stopped()) settle();
        }
        std::string tally;
        for (const auto& [action, counts] : tally_)
            tally += " " + action + " " + std::to_string(counts.second) + "/" +
                     std::to_string(counts.first);
        std::cout << "journey seed " << seed_ << ", " << step_ << " steps; succeeded/run:" << tally
                  << std::endl;
    }

    // The invariants the walk found broken (with a rogue, the walk stops there without failing).
    const std::set<Invariant>& caught() const { return caught_; }

  private:
    // The walk stops at its first failure, saying where, so that the state it left is the one
    // the failure describes; the private root's child then ends and reports it to the test.
    bool stopped() {
        if (!private_root::failed() && caught_.empty()) return false;
        if (!stop_told_)
            std::cout << "journey seed " << seed_ << " stopped at its first failure, step " << step_
                      << " (VT_JOURNEY_SEED=" << seed_ << " replays it)" << std::endl;
        stop_told_ = true;
        return true;
    }

    // An invariant broken: a failure of the test, or, with a rogue, what the walk caught.
    void broken(Invariant invariant, const std::string& what) {
        caught_.insert(invariant);
        if (rogue_ == Rogue::none)
            ADD_FAILURE() << "seed " << seed_ << " step " << step_ << ": " << name_of(invariant)
                          << ": " << what;
        else
            note("caught: " + std::string(name_of(invariant)) + ": " + what);
    }

    // ---- random choices ------------------------------------------------------------------
    uint64_t below(uint64_t bound) { return bound == 0 ? 0 : random_() % bound; }
    bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
    template <class T>
    const T& one_of(const std::vector<T>& choices) {
        return choices[below(choices.size())];
    }
    const Library& some_library() { return one_of(libraries_served); }
    std::string fresh(const std::string& stem) { return stem + "-" + std::to_string(++made_); }

    void note(const std::string& what) {
        std::cout << "[journey " << seed_ << " step " << step_ << "] " << what << std::endl;
    }

    // ---- the user's acts -----------------------------------------------------------------
    std::vector<std::string> library_folders() {
        std::vector<std::string> folders;
        for (const auto& [folder, name] : libraries_on_disk())
            folders.push_back(folder);
        return folders;
    }

    // The folders a pick may return: the library's own, above and below it, another library's,
    // a copy of another product, one inside another library, the Trash, a name that does not
    // exist, the parents, and nothing.
    std::vector<std::optional<std::string>> pick_candidates(const Library& library) {
        std::vector<std::optional<std::string>> picks = {std::nullopt, trash + "/files",
                                                         libraries + "/Nada"};
        for (const std::string& parent : parents)
            picks.push_back(parent);
        for (const auto& [folder, name] : libraries_on_disk()) {
            picks.push_back(folder);
            picks.push_back(folder_of(folder));
            picks.push_back(folder + "/Samples");
        }
        for (const std::string& via : vias_) {
            picks.push_back(via);
            picks.push_back(via + "/" + library.name);
        }
        if (auto folder = recorded_folder(state_, library.id)) picks.push_back(*folder);
        return picks;
    }

    // Moves or renames a folder; false when the system refused it.
    bool move(const std::string& from, const std::string& to) {
        std::error_code error;
        fs::create_directories(folder_of(to), error);
        fs::rename(from, to, error);
        note("mv " + from + " " + to + (error ? " (" + error.message() + ")" : ""));
        if (error) return false;
        moves_.emplace_back(from, to);
        // A closed folder or a mounted volume below moves along, where reopen finds it.
        for (auto* moved : {&mounted_, &closed_})
            for (std::string& path : *moved)
                if (inside(path, from)) path = to + path.substr(from.size());
        return true;
    }

    void user_act() {
        const auto folders = library_folders();
        if (folders.empty()) return plant_user_files(one_of(parents));
        const std::string folder = one_of(folders);
        switch (below(14)) {
            case 0:
                move(folder, folder + "-" + std::to_string(++made_));
                break;
            case 1:
                move(folder, one_of(parents) + "/" + fs::path(folder).filename().string());
                break;
            case 2: {  // another library put where this one's records point
                const Library& other = some_library();
                if (auto target = recorded_folder(state_, other.id); target && !present(*target))
                    move(folder, *target);
                else
                    move(folder, one_of(folders) + "/Samples/" + fresh("Dentro"));
                break;
            }
            case 3: {
                const std::string closed = chance(50) ? folder : folder + "/Instruments";
                note("chmod 555 " + closed);
                if (::chmod(closed.c_str(), 0555) == 0) closed_.push_back(closed);
                break;
            }
            case 4: {
                const std::string volume = chance(70) ? folder : folder_of(folder);
                const bool done = RootHand::mount_read_only(volume);
                note("read-only remount " + volume + (done ? "" : " (refused)"));
                if (done) mounted_.push_back(volume);
                break;
            }
            case 5: {
                const std::string gone = one_of(std::vector<std::string>{
                    folder, folder + "/Samples", folder + "/" + library_at(folder) + ".nicnt"});
                std::error_code error;
                fs::remove_all(gone, error);
                note("rm -r " + gone + (error ? " (" + error.message() + ")" : ""));
                break;
            }
            case 6:
                copy_library(folder, chance(50));
                break;
            case 8:
                return look_alike(folder);
            case 9:
                return damage_nicnt(chance(50) ? folder : copy_library(folder, false));
            case 10:
                return hard_link(folder);
            case 11:
                return link_on_the_way(folder);
            case 12:
                return bind_on_the_way();
            case 7: {
                const std::string edited = folder + "/Instruments/Violino.nki";
                std::error_code error;
                const bool saved = fs::is_regular_file(edited, error) &&
                                   write(edited, "o violino mudado pelo usuário");
                note("edit " + edited + (saved ? "" : " (refused)"));
                break;
            }
            default:
                plant_user_files(chance(50) ? folder : folder_of(folder));
        }
    }

    // A copy of a library, or of an older version of it; a user with many copies removes one
    // instead, which keeps the walk's folders few. The copy's folder, "" when none was made.
    std::string copy_library(const std::string& folder, bool older) {
        std::error_code error;
        const auto folders = library_folders();
        if (folders.size() >= 9) {
            std::vector<std::string> copied;
            for (const std::string& other : folders)
                if (inside(other, copies)) copied.push_back(other);
            if (copied.empty()) return "";
            const std::string gone = one_of(copied);
            fs::remove_all(gone, error);
            note("rm -r " + gone + (error ? " (" + error.message() + ")" : ""));
            return "";
        }
        const std::string copy = fresh(copies + "/" + fs::path(folder).filename().string());
        fs::create_directories(copies, error);
        fs::copy(folder, copy, fs::copy_options::recursive, error);
        if (!error && older) write(copy + "/Instruments/Violino.nki", "uma versão antiga");
        note("cp -r " + folder + " " + copy + (older ? " (an older version)" : "") +
             (error ? " (" + error.message() + ")" : ""));
        return error ? "" : copy;
    }

    // The NICNT at the folder's top, "" when there is none.
    static std::string nicnt_in(const std::string& folder) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (lower(entry.path().extension()) == ".nicnt" && !entry.is_symlink())
                return entry.path();
        return "";
    }

    // Another maker's library of the same name (another HU and JDX): a copy whose NICNT says
    // so, now and then put where a library's records point.
    void look_alike(const std::string& folder) {
        const std::string copy = copy_library(folder, false);
        const std::string nicnt = copy.empty() ? "" : nicnt_in(copy);
        if (nicnt.empty()) return;
        const std::string name = library_at(copy).substr(0, library_at(copy).find('/'));
        note("the NICNT of " + copy + " names another maker's " + name);
        write(nicnt, vantoria_test::nicnt(name, "OUT", "zzz"));
        const Library& other = some_library();
        if (auto target = recorded_folder(state_, other.id); target && !present(*target))
            move(copy, *target);
    }

    // A NICNT cut short, which no reader can read.
    void damage_nicnt(const std::string& folder) {
        const std::string nicnt = folder.empty() ? "" : nicnt_in(folder);
        if (nicnt.empty()) return;
        const std::string bytes = vantoria_test::read_file(nicnt);
        const bool saved = write(nicnt, bytes.substr(0, std::min<size_t>(bytes.size(), 12)));
        note("damage " + nicnt + (saved ? "" : " (refused)"));
    }

    // A file of the library linked into the user's folder, or the user's file into the library.
    void hard_link(const std::string& folder) {
        std::error_code error;
        const std::string mine = shared + "/Outros/" + fresh("elo") + ".wav";
        fs::create_directories(folder_of(mine), error);
        std::string from = folder + "/Samples/arco.wav", to = mine;
        if (chance(50)) {
            write(mine, "um sample do usuário, também na biblioteca");
            from = mine;
            to = folder + "/Samples/" + fs::path(mine).filename().string();
        }
        fs::create_hard_link(from, to, error);
        note("ln " + from + " " + to + (error ? " (" + error.message() + ")" : ""));
    }

    // A folder reached through a link: a parent by another name, or the user's folder linked
    // from inside a library.
    void link_on_the_way(const std::string& folder) {
        std::error_code error;
        std::string link = fresh(shared + "/Via"), target = one_of(parents);
        if (chance(40)) {
            link = folder + "/Samples/" + fresh("atalho");
            target = shared + "/Outros";
        } else if (chance(30)) {
            target = folder;
        }
        fs::create_directory_symlink(target, link, error);
        note("ln -s " + target + " " + link + (error ? " (" + error.message() + ")" : ""));
        if (!error && !inside(link, folder)) vias_.push_back(link);
    }

    // A parent seen at a second place too, as a bind mount shows it.
    void bind_on_the_way() {
        if (binds_.size() >= 2) return;
        std::error_code error;
        const std::string mirror = fresh(shared + "/Espelho"), source = one_of(parents);
        fs::create_directories(mirror, error);
        const bool done = RootHand::bind(source, mirror);
        note("mount --bind " + source + " " + mirror + (done ? "" : " (refused)"));
        if (!done) return;
        mounted_.push_back(mirror);
        binds_.emplace_back(mirror, source);
        vias_.push_back(mirror);
    }

    // The user's own files, inside a library's folder or beside it (a few dozen at most).
    void plant_user_files(const std::string& folder) {
        if (++planted_ > 40) return;
        std::error_code error;
        fs::create_directories(folder + "/Samples", error);
        const std::string name = fresh("meu");
        const bool planted = write(folder + "/Samples/" + name + ".wav", "um sample do usuário") &&
                             write(folder + "/" + name + ".txt", "um projeto do usuário");
        note("plant " + folder + "/" + name + (planted ? "" : " (refused)"));
    }
    // The user's save of a file, which a closed folder or a read-only volume refuses.
    static bool write(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        return out && out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) &&
               out.flush();
    }

    // The user opens again what they closed: folders writable, volumes writable.
    void reopen() {
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
            EXPECT_TRUE(RootHand::unmount(*it)) << *it;
        mounted_.clear();
        binds_.clear();
        for (const std::string& closed : closed_)
            ::chmod(closed.c_str(), 0755);
        closed_.clear();
    }

    void user_act_step() {
        ++step_;
        SCOPED_TRACE("seed " + std::to_string(seed_) + " step " + std::to_string(step_));
        const auto before = all_records();
        signed_in_ = false;
        if (chance(8))
            restart();
        else if (chance(5))
            switch_account();
        else
            user_act();
        state_ = page_state();
        expect_records_kept(before, "", "after the user's act");
        check_records();
    }

    // The application quits and starts again.
    void restart() {
        note("restart the application");
        page_.reset();
        page_ = opened_page();
    }

    // The application started, its user signed in.
    std::unique_ptr<Page> opened_page() {
        auto page = std::make_unique<Page>(service_, keychain_);
        sign_in(*page);
        signed_in_ = true;
        return page;
    }

    // The page signs in as the journey's account (a new page signs in as Ana).
    void sign_in(Page& page) const {
        if (account_ == &accounts[0]) return;
        page.run({{"action", "logout"}});
        page.run(
            {{"action", "login"}, {"email", account_->email}, {"password", account_->password}});
    }

    // The other account signs in.
    void switch_account() {
        account_ = account_ == &accounts[0] ? &accounts[1] : &accounts[0];
        signed_in_ = true;
        note(std::string("sign in as ") + account_->email);
        page_->run({{"action", "logout"}});
        page_->run(
            {{"action", "login"}, {"email", account_->email}, {"password", account_->password}});
    }

    // ---- commands ------------------------------------------------------------------------
    // The page's answer to a question: a random button, or a random confirmation of the
    // uninstallation; now and then the user acts first, while the job waits for the answer.
    std::optional<Json> random_answer(const Json& event) {
        if (chance(12)) during_job(chance(40));
        if (event["type"] == "confirmUninstall")
            return Json{{"confirmed", !chance(15)}, {"moveToTrash", chance(50)}};
        const Json& buttons = event["buttons"];
        return Json{{"choice", buttons.at(below(buttons.size())).at("id")}};
    }
    // The answer that leads on: the first button that does not decline.
    static std::optional<Json> leading_answer(const Json& event) {
        if (event["type"] == "confirmUninstall")
            return Json{{"confirmed", true}, {"moveToTrash", true}};
        for (const Json& button : event["buttons"])
            if (button.at("id") != vantoria_desktop::cancel_choice)
                return Json{{"choice", button.at("id")}};
        return vantoria_test::first_choice(event);
    }

    // The folders a command of the product may change: the one its records name and the one its
    // job works in, before and after, and where the user moved them meanwhile; none that is
    // another library's or lies inside one. Another library below one of them stays another's:
    // its folders are `others_inside_`, whose bytes are checked as every other byte is.
    std::vector<std::string> own_folders(const Library& library) {
        std::vector<std::string> candidates = own_;
        if (auto folder = recorded_folder(state_, library.id)) candidates.push_back(*folder);
        if (auto folder = job_target(*account_, library.id)) candidates.push_back(*folder);
        // The folder Kontakt's records know as the library's, another account's included.
        for (const std::string& folder : record_folders(state_, library))
            if (belongs(library_at(folder), library)) candidates.push_back(folder);
        for (const auto& [from, to] : moves_)
            for (const std::string& folder : std::vector<std::string>(candidates))
                if (inside(folder, from)) candidates.push_back(to + folder.substr(from.size()));
        std::vector<std::string> own;
        for (const std::string& folder : candidates) {
            bool apart = std::find(own.begin(), own.end(), folder) == own.end();
            for (const auto& [other, name] : others_before_)
                if (!belongs(name, library) && inside(folder, other)) apart = false;
            if (apart) own.push_back(folder);
        }
        others_inside_.clear();
        for (const auto& [other, name] : others_before_)
            if (!belongs(name, library) &&
                std::any_of(own.begin(), own.end(),
                            [&](const auto& folder) { return inside(other, folder); }))
                others_inside_.push_back(other);
        return own;
    }

    // Whether a command of the library may change `path`: it lies in one of its own folders and
    // in no other library's.
    bool owned_by_command(const std::string& path) const {
        // The application's own partial downloads of the product are its own, wherever they lie.
        const std::string name = fs::path(path).filename();
        if (commanded_ && name.starts_with(".vt-download-" + std::to_string(commanded_->id) + "-"))
            return true;
        const std::string real = real_path(path);
        const auto in = [&](const std::vector<std::string>& folders) {
            return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
                return inside(path, folder) || inside(real, real_path(folder));
            });
        };
        return in(own_) && !in(others_inside_);
    }

    // Where a path lies without the links on its way and the bind mounts that show it at a
    // second place (the entry itself may be a link).
    std::string real_path(const std::string& path) const {
        std::string seen = path;
        for (const auto& [mirror, source] : binds_)
            if (inside(seen, mirror)) seen = source + seen.substr(mirror.size());
        std::error_code error;
        const fs::path parent = fs::weakly_canonical(fs::path(seen).parent_path(), error);
        return error ? seen : (parent / fs::path(seen).filename()).string();
    }

    // Every byte a command of the library may not change: all of /Users but the records and its
    // own folders, the other libraries inside those included.
    std::map<std::string, std::string> bytes_not_owned() const {
        auto found = bytes_outside(own_);
        for (const std::string& other : others_inside_)
            for (auto& entry : bytes_outside(other, {}))
                found.insert(std::move(entry));
        return found;
    }

    // No byte outside the library's own folders changed since `before_` was taken.
    void expect_nothing_else_changed(const Library& library, const char* when) {
        own_ = own_folders(library);
        auto before = before_;
        std::erase_if(before, [&](const auto& entry) { return owned_by_command(entry.first); });
        auto after = bytes_not_owned();
        std::erase_if(after, [&](const auto& entry) { return owned_by_command(entry.first); });
        for (const auto& [path, bytes] : before)
            if (!after.contains(path) || after.at(path) != bytes)
                broken(Invariant::bytes, std::string(when) + ": " + path +
                                             (after.contains(path) ? " changed" : " gone"));
        for (const auto& [path, bytes] : after)
            if (!before.contains(path))
                broken(Invariant::bytes, std::string(when) + ": " + path + " appeared");
    }

    // The user acts while the job waits: first what the job did so far is checked, then the
    // user's change becomes the new starting point.
    void during_job(bool swap = false) {
        expect_nothing_else_changed(*commanded_, "before the user's act during the job");
        note("during the job:");
        if (!swap || !swap_picked()) user_act();
        others_before_ = libraries_on_disk();
        own_ = own_folders(*commanded_);
        before_ = bytes_not_owned();
    }

    // The kinds of command, each given a fair share of the steps. A kind the page offers no
    // library is made ready first where a user's act does it (a library moved away for its
    // relocation or clearing, one uninstalled for its installation from a copy of it).
    inline static const std::vector<std::string> kinds = {"install",
                                                          "backup",
                                                          "repair",
                                                          "update",
                                                          "uninstall",
                                                          "relocate",
                                                          "clearReferences",
                                                          "configure",
                                                          "discardInstallation",
                                                          "paths"};

    // The user puts another library, or another maker's of the same name, where a folder the
    // command picked stood (the picked copy or the library folder in the picked destination),
    // while the command's question is open.
    bool swap_picked() {
        std::vector<std::string> swappable;
        for (const std::string& pick : picked_)
            for (const std::string& folder : {pick, pick + "/" + commanded_->name})
                if (!library_at(folder).empty() && !inside(folder, trash))
                    swappable.push_back(folder);
        if (swappable.empty()) return false;
        const std::string target = one_of(swappable);
        std::vector<std::string> sources;
        for (const auto& [folder, identity] : libraries_on_disk())
            if (!belongs(identity, *commanded_) && !inside(folder, target) &&
                !inside(target, folder))
                sources.push_back(folder);
        const std::string moved_away = fresh(target);
        if (!move(target, moved_away)) return false;
        const bool foreign = sources.empty() || chance(30);
        std::error_code error;
        fs::copy(foreign ? moved_away : one_of(sources), target, fs::copy_options::recursive,
                 error);
        if (foreign && !error)
            if (const std::string nicnt = nicnt_in(target); !nicnt.empty())
                write(nicnt, vantoria_test::nicnt(commanded_->name, "OUT", "zzz"));
        note("swap the picked " + target + " for " + (foreign ? "another maker's " : "") +
             library_at(target) + (error ? " (" + error.message() + ")" : ""));
        return true;
    }

    void command() {
        ++step_;
        state_ = page_state();
        const std::string kind = one_of(kinds);
        auto ready = offering(kind);
        if (ready.empty()) ready = made_ready(kind);
        if (stopped()) return;
        if (ready.empty()) return any_command();
        const Library& library = *one_of(ready);
        std::string action = kind;
        if (kind == "update") {
            auto commands = offered(state_, library.id);
            std::erase_if(commands, [](const std::string& c) { return !c.starts_with("update"); });
            action = one_of(commands);
        }
        // Mostly the folder the command needs, else any of the user's.
        std::deque<std::optional<std::string>> picks;
        const auto right = folders_holding(library);
        if (action == "relocate" && !right.empty() && chance(70))
            picks = {one_of(right)};
        else if (action == "backup" && !right.empty() && chance(70))
            picks = {one_of(right), fresh(one_of(parents) + "/Nova")};
        else if (action == "install" && chance(50))
            picks = {fresh(one_of(parents) + "/Nova")};
        else
            picks = random_picks(library);
        // Now and then the application is killed while the command runs.
        const bool kill = kills_ < spare_brokers.size() && chance(5);
        run_command(library, action, kill ? Answers::killed : Answers::random, std::move(picks));
    }

    // A random library and a random command the page offers it.
    void any_command() {
        const Library& library = some_library();
        auto commands = offered(state_, library.id);
        // Showing the folder changes nothing: it is asked now and then only.
        if (commands.size() > 1 && chance(75)) std::erase(commands, "paths");
        const std::string action = one_of(commands);
        run_command(library, action, Answers::random, random_picks(library));
    }

    std::deque<std::optional<std::string>> random_picks(const Library& library) {
        std::deque<std::optional<std::string>> picks;
        const auto candidates = pick_candidates(library);
        for (uint64_t n = below(3); n > 0; --n)
            picks.push_back(one_of(candidates));
        return picks;
    }

    std::vector<const Library*> offering(const std::string& kind) {
        std::vector<const Library*> ready;
        for (const Library& library : libraries_served)
            for (const std::string& action : offered(state_, library.id))
                if (action == kind || (kind == "update" && action.starts_with("update"))) {
                    ready.push_back(&library);
                    break;
                }
        return ready;
    }

    std::vector<const Library*> made_ready(const std::string& kind) {
        std::vector<const Library*> installed;
        for (const Library& library : libraries_served)
            if (listed(state_, "installed", library.id) && !unfinished_command(state_, library.id))
                if (auto folder = recorded_folder(state_, library.id);
                    folder && belongs(library_at(*folder), library))
                    installed.push_back(&library);
        if (installed.empty()) return {};
        const Library& library = *one_of(installed);
        const std::string folder = *recorded_folder(state_, library.id);
        if (kind == "relocate" || kind == "clearReferences") {
            move(folder, fresh(one_of(parents) + "/Movida") + "/" + library.name);
        } else if (kind == "backup") {
            copy_library(folder, false);
            run_command(library, "uninstall", Answers::leading, {});
        } else {
            return {};
        }
        state_ = page_state();
        return offering(kind);
    }

    // The folders outside the Trash whose top holds the library.
    std::vector<std::string> folders_holding(const Library& library) {
        std::vector<std::string> found;
        for (const auto& [folder, identity] : libraries_on_disk())
            if (belongs(identity, library)) found.push_back(folder);
        return found;
    }

    // Random answers; the answers that lead on; or those, the application killed while the
    // command runs.
    enum class Answers { random, leading, killed };

    // Runs the command in the page and returns its last event but progress.
    Json carry_out(const Library& library, const Json& command,
                   std::deque<std::optional<std::string>> picks, bool leading) {
        const std::string action = command["action"];
        page_->main.folders = std::move(picks);
        if (leading)
            page_->main.answer = leading_answer;
        else
            page_->main.answer = [this](const Json& event) { return random_answer(event); };

        // Now and then a block of the library's download waits for the user's act.
        auto released = std::make_shared<vantoria_test::Event>();
        std::optional<uint64_t> held;
        if (!leading && chance(20)) {
            held = below(4);
            vantoria_devservice::Fault stall;
            stall.op = "chunk";
            stall.product = library.id;
            stall.file = *held;
            stall.head_released = released;
            service_.script(stall);
        }
        service_.clear_log();
        const int finished = ++page_->finished;
        const size_t from = page_->main.events.size();
        page_->main.post(command);
        if (held) {
            page_->main.run_until(
                [&] { return page_->main.finished >= finished || asked_for(library, *held); });
            if (page_->main.finished < finished) while_the_block_waits();
            released->set();
        }
        if (!page_->main.run_until_finished(finished)) {
            broken(Invariant::finished, action + " " + library.name + " did not finish");
            for (size_t i = from; i < page_->main.events.size(); ++i)
                note("  event " + page_->main.events[i].substr(0, 300));
        }
        released->set();
        Json last;
        for (size_t i = from; i < page_->main.events.size(); ++i) {
            Json event = Json::parse(page_->main.events[i]);
            if (event["type"] != "progress") last = event;
        }
        return last;
    }

    // Runs the command in an application of its own, killed after a random number of its
    // events (or at its end), and starts the application again; no last event.
    Json killed_while_running(const Json& command, std::deque<std::optional<std::string>> picks) {
        const size_t events = 1 + below(10);
        note("  killed after " + std::to_string(events) + " of its events");
        auto& broker = *spare_brokers.at(kills_++);
        page_.reset();
        const bool killed = killed_at(broker, [&](const std::function<void()>& reached) {
            Page page(service_, keychain_);
            sign_in(page);
            page.main.folders = std::move(picks);
            page.main.answer = leading_answer;
            const size_t from = page.main.events.size();
            page.main.post(command);
            page.main.run_until(
                [&] { return page.main.events.size() >= from + events || page.main.finished > 1; });
            reached();
            page.main.run_until([] { return false; }, vantoria_test::hang_bound);
        });
        if (!killed) broken(Invariant::finished, "the killed run did not reach its instant");
        page_ = opened_page();
        return Json();
    }

    // Runs one command as the page sends it, the picker returning `picks`, then checks what it
    // changed.
    Json run_command(const Library& library, const std::string& action, Answers answers,
                     std::deque<std::optional<std::string>> picks) {
        SCOPED_TRACE("seed " + std::to_string(seed_) + " step " + std::to_string(step_) + " " +
                     action + " " + library.name);
        const bool leading = answers != Answers::random;
        commanded_ = &library;
        moves_.clear();
        // A picked folder that does not exist is made for the library.
        own_.clear();
        for (const auto& folder : picks)
            if (folder && !fs::exists(*folder)) own_.push_back(*folder);
        others_before_ = libraries_on_disk();
        own_ = own_folders(library);
        before_ = bytes_not_owned();
        const auto trash_before = trash_origins();
        const auto records_before = all_records();
        signed_in_ = false;
        picked_ = {};
        for (const auto& folder : picks)
            if (folder) picked_.push_back(*folder);

        Json command = {{"action", action}, {"id", library.id}};
        if (action == "discardInstallation") command["deleteDownloads"] = leading || chance(50);
        std::string picked;
        for (const auto& folder : picks)
            picked += " " + folder.value_or("(nothing)");
        note(action + " " + library.name + (picked.empty() ? "" : " picking" + picked));
        Json last = answers == Answers::killed
                        ? killed_while_running(command, std::move(picks))
                        : carry_out(library, command, std::move(picks), leading);
        note("  -> " + vantoria_core::json::dump(last).substr(0, 300));
        // A failure names the user's file or folder, never one of the application's temporaries.
        const std::string message = text_at(last, "message").value_or("");
        if (message.find("/.vt-") != std::string::npos ||
            message.find(".partial") != std::string::npos)
            broken(Invariant::temporaries, message);

        auto& counts = tally_[action];
        ++counts.first;
        if (succeeded(last)) ++counts.second;
        if (rogue_ != Rogue::none) misbehave(library, action);

        state_ = page_state();
        note("  state " + lists(state_));
        expect_nothing_else_changed(library, "after the command");
        expect_only_own_folder_trashed(library, trash_before);
        expect_records_kept(records_before, library.name, "after the command");
        check_records();
        return last;
    }

    // The state document the page shows; one without libraries when the page shows none (the
    // service refusing the request).
    Json page_state() {
        Json state = page_->state();
        if (!state.is_object()) state = Json::object();
        for (const char* list : {"installed", "missing", "activationPending", "catalog"})
            if (!state.contains(list)) state[list] = Json::array();
        for (const char* map : {"unfinished", "installationPaths", "installedReleases"})
            if (!state.contains(map)) state[map] = Json::object();
        return state;
    }

    static bool succeeded(const Json& last) {
        return last.is_object() && last["type"] != "error" && last["type"] != "cancelled";
    }

    // ---- the rogue's acts -----------------------------------------------------------------
    // What the test's rogue does after a command, as a command that did more than it may.
    void misbehave(const Library& library, const std::string& action) {
        const auto others = [&] {
            std::vector<const Library*> found;
            for (const Library& other : libraries_served)
                if (other.id != library.id) found.push_back(&other);
            return found;
        };
        switch (rogue_) {
            case Rogue::other_product_records:
                if (action == "uninstall")
                    for (const Library* other : others())
                        append(kontakt::installed_products_record(other->name));
                return;
            case Rogue::other_system_records:
                for (const Library* other : others())
                    append("/Library/Preferences/com.native-instruments." + other->name + ".plist");
                return;
            case Rogue::other_own_records: {
                const std::string path = account_folder(*account_) + "/installations.json";
                Json recorded = Json::parse(text_of(path), nullptr, false);
                if (!recorded.is_object()) return;
                for (const Library* other : others())
                    if (recorded.contains(std::to_string(other->id)))
                        recorded[std::to_string(other->id)] = shared + "/Outra/" + other->name;
                RootHand::write(path, recorded.dump());
                return;
            }
            case Rogue::user_file:
                return on_a_file_not_owned([](const std::string& path) { return append(path); });
            case Rogue::trash_other:
                return on_a_file_not_owned(
                    [this](const std::string& path) { return trash_as_the_rogue(path); });
            case Rogue::record_astray: {
                const std::string record = kontakt::installed_products_record(library.name);
                if (present(record))
                    RootHand::write(record, Json{{"ContentDir", shared + "/Nada/" + library.name},
                                                 {"ContentVersion", "1.2.0"}}
                                                .dump());
                return;
            }
            case Rogue::none:
            case Rogue::no_way_on:
                return;
        }
    }

    // Does `act` to the first file the command does not own where it can.
    void on_a_file_not_owned(const std::function<bool(const std::string&)>& act) {
        for (const auto& [path, digest] : before_)
            if (digest != "folder" && digest != "link" && !owned_by_command(path) && act(path))
                return;
    }

    // Appends a byte to the file, as root; false when it is not there or cannot be written.
    static bool append(const std::string& path) {
        return present(path) && RootHand::write(path, text_of(path) + " ");
    }

    // Moves the file to the Trash as a Trash would, with its record of where it came from.
    bool trash_as_the_rogue(const std::string& path) {
        const std::string name = fresh("rogue");
        std::error_code error;
        fs::create_directories(trash + "/files", error);
        fs::create_directories(trash + "/info", error);
        fs::rename(path, trash + "/files/" + name, error);
        if (error) return false;
        return write(trash + "/info/" + name + ".trashinfo", "[Trash Info]\nPath=" + path + "\n");
    }

    // The service refuses every request from now on.
    void refuse_every_request() {
        vantoria_devservice::Fault refuse;
        refuse.times = 1000;
        refuse.status = 503;
        refuse.body = R"({"error":"Serviço indisponível."})";
        service_.script(refuse);
    }

    // The records of every library, by the names their records carry.
    static journey::Records all_records() {
        std::vector<journey::Named> named;
        for (const Library& library : libraries_served)
            named.push_back({library.id, library.name});
        return journey::records_of(named);
    }

    // No record but the commanded library's changed since `before` ("" for the user's acts).
    // A sign-in meanwhile may record in its account's own records the libraries Kontakt knows,
    // and so may the page's refresh, for a library whose recorded folder no longer holds it.
    void expect_records_kept(const journey::Records& before, const std::string& commanded,
                             const char* when) {
        for (const std::string& change :
             journey::records_changed(before, all_records(), commanded)) {
            const auto of_an_account = [&](const Account& account) {
                return change.starts_with(account_folder(account) + "/");
            };
            if (signed_in_ && std::any_of(accounts.begin(), accounts.end(), of_an_account))
                continue;
            if (found_by_the_refresh(change)) continue;
            broken(Invariant::records, std::string(when) + ": " + change);
        }
    }

    // Whether a changed record is the signed-in account's folder of a library that the refresh
    // found where Kontakt's records register it, and which holds it there.
    bool found_by_the_refresh(const std::string& change) const {
        const std::string prefix = account_folder(*account_) + "/installations.json#";
        if (!change.starts_with(prefix)) return false;
        const std::string id = change.substr(prefix.size(), change.find(' ') - prefix.size());
        for (const Library& library : libraries_served) {
            if (std::to_string(library.id) != id) continue;
            const auto folder = recorded_folder(state_, library.id);
            const auto registered = references::registered_path(library.name);
            return folder && registered && registered->folder == *folder &&
                   belongs(library_at(*folder), library);
        }
        return false;
    }

    // While a block of the download waits, the user acts, or cancels the job from the dock, or
    // pauses it there and resumes it.
    void while_the_block_waits() {
        switch (below(3)) {
            case 0:
                return during_job();
            case 1:
                note("cancel in the dock");
                return page_->main.post({{"action", "cancelTransfer"}});
            default:
                note("pause and resume in the dock");
                page_->main.post({{"action", "pauseTransfer"}});
                page_->main.post({{"action", "resumeTransfer"}});
        }
    }

    // Whether the service was asked for a block of the library's file `file`.
    bool asked_for(const Library& library, uint64_t file) const {
        for (const auto& entry : service_.log()) {
            if (entry.op != "chunk") continue;
            Json body = Json::parse(entry.body, nullptr, false);
            if (body.is_object() && body.value("file", uint64_t{0}) == file &&
                body.value("product", uint32_t{0}) == library.id)
                return true;
        }
        return false;
    }

    void expect_only_own_folder_trashed(const Library& library,
                                        const std::map<std::string, std::string>& before) {
        for (const auto& [name, origin] : trash_origins()) {
            if (before.contains(name)) continue;
            const std::string path = remove_percent_encoding(origin);
            if (std::none_of(own_.begin(), own_.end(), [&](const std::string& folder) {
                    return folder == path || real_path(folder) == real_path(path);
                }))
                broken(Invariant::trash,
                       "the Trash received " + path + ", not a folder of " + library.name);
            for (const auto& [folder, found] : libraries_on_disk_below(trash + "/files/" + name))
                if (!belongs(found, library))
                    broken(Invariant::trash, "the Trash received another library: " + folder);
        }
    }

    static std::map<std::string, std::string> libraries_on_disk_below(const std::string& top) {
        std::map<std::string, std::string> found;
        std::error_code error;
        if (auto name = library_at(top); !name.empty()) found[top] = name;
        for (auto it = fs::recursive_directory_iterator(top, error); it != fs::end(it);
             it.increment(error))
            if (!it->is_symlink() && it->is_directory())
                if (auto name = library_at(it->path()); !name.empty()) found[it->path()] = name;
        return found;
    }

    // Every record names a folder that holds its library, or the page shows the library
    // missing or unfinished, with the command that leads on.
    // Kontakt's records of a library that another account installed and this one does not know
    // are stale for this one where they name a folder that is gone: they block nothing, and the
    // page offers the installation, which replaces them.
    void check_records() {
        for (const Library& library : libraries_served) {
            const bool shown_astray = listed(state_, "missing", library.id) ||
                                      listed(state_, "activationPending", library.id) ||
                                      unfinished_command(state_, library.id) ||
                                      installed_by_another_account_only(library);
            for (const std::string& folder : record_folders(state_, library))
                if (!shown_astray && !belongs(library_at(folder), library) &&
                    !recorded_by_another_account(library, folder))
                    broken(Invariant::record_folders,
                           "a record of " + library.name + " names " + folder + ", which holds " +
                               (library_at(folder).empty() ? "no library" : library_at(folder)) +
                               ", and the page shows it settled: " + lists(state_));
            if (offered(state_, library.id).empty())
                broken(Invariant::way_on, library.name + " is offered no command");
        }
    }

    // Kontakt's records are the computer's and follow the installation made last, whichever
    // account made it: a record naming the folder another account records for the library is
    // that installation's, shown there as its folder says.
    bool recorded_by_another_account(const Library& library, std::string folder) const {
        const std::string volume = "/Volumes/Macintosh HD";
        if (folder.starts_with(volume + "/")) folder.erase(0, volume.size());
        return std::any_of(accounts.begin(), accounts.end(), [&](const Account& account) {
            Json recorded = Json::parse(text_of(account_folder(account) + "/installations.json"),
                                        nullptr, false);
            return &account != account_ && recorded.is_object() &&
                   text_at(recorded, std::to_string(library.id)) == folder;
        });
    }

    bool installed_by_another_account_only(const Library& library) const {
        if (recorded_folder(state_, library.id) || listed(state_, "installed", library.id))
            return false;
        return std::any_of(accounts.begin(), accounts.end(), [&](const Account& account) {
            Json recorded = Json::parse(text_of(account_folder(account) + "/installations.json"),
                                        nullptr, false);
            return &account != account_ && recorded.is_object() &&
                   recorded.contains(std::to_string(library.id));
        });
    }

    // ---- lay-out and settling ------------------------------------------------------------
    // Two or three libraries installed, some left unfinished by a cut download, copies of some
    // and the user's files among them.
    void lay_out() {
        state_ = page_state();
        for (const Library& library : libraries_served) {
            if (!settled(state_, library.id) || listed(state_, "installed", library.id) ||
                chance(30))
                continue;
            if (chance(30)) {
                vantoria_devservice::Fault cut;
                cut.op = "chunk";
                cut.product = library.id;
                cut.file = below(4);
                cut.status = 503;
                cut.body =
                    R"({"error":"Transferência interrompida. Tente continuar a instalação."})";
                service_.script(cut);
            }
            ++step_;
            run_command(library, "install", Answers::leading, {one_of(parents)});
            if (stopped()) return;
            state_ = page_state();
        }
        for (const std::string& folder : library_folders())
            if (chance(40)) plant_user_files(chance(50) ? folder : folder_of(folder));
        for (const std::string& folder : library_folders())
            if (chance(20)) copy_library(folder, false);
        state_ = page_state();
    }

    // The user opens what they closed; then the commands the page offers bring every library to
    // a settled state, and a library that is not installed installs into a fresh folder.
    void settle() {
        SCOPED_TRACE("seed " + std::to_string(seed_) + " settling after step " +
                     std::to_string(step_));
        note("settling");
        reopen();
        for (int round = 0; round < 4; ++round) {
            state_ = page_state();
            for (const Library& library : libraries_served) {
                if (settled(state_, library.id)) continue;
                std::string action = "clearReferences";
                if (auto unfinished = unfinished_command(state_, library.id))
                    action = *unfinished;
                else if (listed(state_, "activationPending", library.id))
                    action = round == 0 ? "configure" : "discardInstallation";
                run_command(library, action, Answers::leading, {fresh(shared + "/Nova")});
                if (stopped()) return;
                state_ = page_state();
            }
        }
        state_ = page_state();
        for (const Library& library : libraries_served)
            if (!settled(state_, library.id))
                broken(Invariant::way_on,
                       library.name + " is left without a way on: " + lists(state_));
        if (stopped()) return;
        for (const Library& library : libraries_served) {
            if (listed(state_, "installed", library.id) || chance(50)) continue;
            // A download the lay-out cut may stop the first run; the command offered then goes on.
            for (int run = 0; run < 3 && !listed(state_, "installed", library.id); ++run) {
                const auto unfinished = unfinished_command(state_, library.id);
                const bool pending = listed(state_, "activationPending", library.id);
                run_command(library,
                            unfinished ? *unfinished
                            : pending  ? "configure"
                                       : "install",
                            Answers::leading, {fresh(shared + "/Nova")});
                if (stopped()) return;
            }
            if (!listed(state_, "installed", library.id))
                broken(Invariant::way_on, library.name + " does not install: " + lists(state_));
        }
        if (rogue_ == Rogue::no_way_on) refuse_every_request();
        for (const Library& library : libraries_served) {
            if (stopped()) return;
            expect_an_offered_command_succeeds(library);
        }
    }

    // A settled library has a way on: of the commands the page offers it (showing the folder
    // aside), one succeeds with the answers that lead on.
    void expect_an_offered_command_succeeds(const Library& library) {
        state_ = page_state();
        auto commands = offered(state_, library.id);
        std::erase(commands, "paths");
        std::shuffle(commands.begin(), commands.end(), random_);
        std::string failures;
        for (const std::string& action : commands) {
            std::deque<std::optional<std::string>> picks = {fresh(shared + "/Nova")};
            if (action == "backup") {
                const auto copies_of = folders_holding(library);
                if (copies_of.empty()) continue;
                picks.push_front(one_of(copies_of));
            }
            const std::string shown = lists(state_);
            const Json last = run_command(library, action, Answers::leading, std::move(picks));
            if (stopped() || succeeded(last)) return;
            failures += "; " + action + ": " + vantoria_core::json::dump(last).substr(0, 200);
            // A failure that leaves the library unsettled leaves it to the next settling, with
            // the command the page now offers; one that leaves it as it was tries the next.
            if (!settled(state_, library.id) || lists(state_) != shown) return;
        }
        broken(Invariant::way_on, library.name + " is shown settled (" + lists(state_) +
                                      ") and every command the page offers fails" + failures);
    }

    vantoria_devservice::DevService& service_;
    std::shared_ptr<vantoria_test::MemoryKeychain> keychain_;
    std::unique_ptr<Page> page_;
    std::mt19937_64 random_;
    const uint64_t seed_;
    uint64_t step_ = 0;
    bool stop_told_ = false;
    int made_ = 0;
    size_t kills_ = 0;
    int planted_ = 0;
    Json state_;
    const Library* commanded_ = nullptr;
    const Account* account_ = &accounts[0];
    bool signed_in_ = false;  // an account signed in during the step
    std::vector<std::string> own_;
    std::map<std::string, std::string> before_;
    std::map<std::string, std::string> others_before_;
    std::vector<std::string> others_inside_;
    std::vector<std::pair<std::string, std::string>> moves_;
    std::vector<std::string> mounted_, closed_;
    // Folders reached through a link or a bind mount, and each bind mount's folder and source.
    std::vector<std::string> vias_;
    std::vector<std::pair<std::string, std::string>> binds_;
    // The folders the running command was given by the picker.
    std::vector<std::string> picked_;
    const Rogue rogue_;
    std::set<Invariant> caught_;
    // Per action: how many ran, how many succeeded.
    std::map<std::string, std::pair<int, int>> tally_;
};

}  // namespace

// Walks the journey in a private root, with a broker for each kill the walk may make.
void walk_in_a_private_root(uint64_t seed, uint64_t steps, Rogue rogue,
                            const std::function<void(const Journey&)>& after) {
    const size_t kills = rogue == Rogue::none ? std::min<uint64_t>(24, steps / 20 + 1) : 0;
    as_user(
        [&](auto& service, auto keychain) {
            for (const std::string& parent : parents)
                fs::create_directories(parent);
            Journey journey(service, keychain, seed, rogue);
            journey.walk(steps);
            after(journey);
        },
        [&] { start_spare_brokers(kills); }, journey_seed);
}

// A bounded walk by default (a few tens of seconds); VT_JOURNEY_STEPS walks further.
TEST(RandomJourney, NoActChangesAnotherLibraryOrLeavesALibraryWithoutAWayOn) {
    const uint64_t seed = setting("VT_JOURNEY_SEED", 5);
    const uint64_t steps = setting("VT_JOURNEY_STEPS", 60);
    std::cout << "journey seed " << seed << ", " << steps << " steps (VT_JOURNEY_SEED, "
              << "VT_JOURNEY_STEPS)" << std::endl;
    walk_in_a_private_root(seed, steps, Rogue::none, [](const Journey&) {});
}

// Each invariant broken on purpose by a rogue act of the test's own: the journey catches it
// within a bounded walk.
struct Break {
    const char* name;
    Rogue rogue;
    Invariant caught;
};

void PrintTo(const Break& broken, std::ostream* out) {
    *out << broken.name;
}

class RandomJourneyCatches : public testing::TestWithParam<Break> {};

TEST_P(RandomJourneyCatches, TheBreak) {
    const Break& broken = GetParam();
    walk_in_a_private_root(1, 400, broken.rogue, [&](const Journey& journey) {
        EXPECT_TRUE(journey.caught().contains(broken.caught))
            << "the walk did not catch: " << name_of(broken.caught);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Rogues, RandomJourneyCatches,
    testing::Values(
        Break{"UninstallAppendsToOthersProductRecords", Rogue::other_product_records,
              Invariant::records},
        Break{"CommandAppendsToOthersSystemRecords", Rogue::other_system_records,
              Invariant::records},
        Break{"CommandMovesOthersInItsOwnRecords", Rogue::other_own_records, Invariant::records},
        Break{"CommandWritesAFileItDoesNotOwn", Rogue::user_file, Invariant::bytes},
        Break{"CommandTrashesAFileItDoesNotOwn", Rogue::trash_other, Invariant::trash},
        Break{"CommandPointsItsRecordAway", Rogue::record_astray, Invariant::record_folders},
        Break{"SettledLibraryWhoseEveryCommandFails", Rogue::no_way_on, Invariant::way_on}),
    [](const testing::TestParamInfo<Break>& info) { return info.param.name; });
