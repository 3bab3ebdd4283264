#pragma once
// The journeys of a library through the real neighbours share these: the served library, the
// page with the application's own services, the records a registration leaves, the broker kept
// for a whole test and the private root the journeys run in as an ordinary user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/activation/authorization.hpp"
#include "desktop/src/kontakt/inspect.hpp"
#include "desktop/src/kontakt/user_registration.hpp"
#include "desktop/src/platform/elevation/elevation.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "privileged/references/references.hpp"
#include "tests/controller/install_fixture.hpp"
#include "tests/controller/uninstall_fixture.hpp"
#include "tests/support/library_fixtures/library_fixtures.hpp"
#include "tests/support/private_root/private_root.hpp"

namespace vantoria_test::real_services {

using namespace vantoria_desktop;
using vantoria_core::Result;
using vantoria_core::authorization::Operation;
using vantoria_test::Json;
using vantoria_test::MainThread;
namespace private_root = vantoria_test::private_root;
using vantoria_core::files::present;

inline constexpr uint32_t product = vantoria_test::product;
inline const std::string libraries = "/Users/Shared/Libs";
inline const std::string library = "/Users/Shared/Libs/Cordas";
inline const std::string moved = "/Users/Shared/Moved/Cordas";
inline const std::string home = "/Users/tester";
inline const std::string data_root = "/Users/tester/data";
inline const std::string owners = data_root + "/modern-browser/owners.json";
inline const std::string xml =
    "/Library/Application Support/Native Instruments/Service Center/Cordas.xml";
inline const std::string plist = "/Library/Preferences/com.native-instruments.Cordas.plist";
inline const std::string user_plist =
    home + "/Library/Preferences/com.native-instruments.Cordas.plist";
inline const std::string product_record = kontakt::installed_products_record("Cordas");

inline std::string folder_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

inline Json data_file(const std::string& path, const std::string& bytes) {
    return {{"path", path}, {"data", vantoria_core::encoding::base64_encode(bytes)}};
}

// A real library: its NICNT, an instrument playing a sample of the library from where it lay on
// the machine that made it, the sample, and a monolith.
inline Json served_library(uint32_t id = product, const std::string& name = "Cordas",
                           const std::string& hu = "ABC") {
    namespace fx = transfer_fixtures;
    return {{"product", id},
            {"folder", name},
            {"id", "m-" + std::to_string(id) + "-1"},
            {"releases", {{"instruments", "I1"}, {"samples", "S1"}}},
            {"files",
             Json::array({data_file(name + ".nicnt", vantoria_test::nicnt(name, hu)),
                          data_file("Instruments/Violino.nki", fx::instrument_playing("arco.wav")),
                          data_file("Samples/arco.wav", "RIFF-arco" + std::string(64, 'a')),
                          data_file("Samples/" + name + ".nkx", fx::monolith())})}};
}

// A library the service serves, by its NICNT's name and HU.
struct Library {
    uint32_t id;
    std::string name;
    std::string hu;
};

// Ana owns the libraries, each listed in the catalogue with a picture and served.
inline Json seed_serving(const std::vector<Library>& served) {
    Json seed = vantoria_test::install_seed();
    seed["accounts"][0]["owned"] = Json::array();
    seed["catalog"] = Json::array();
    seed["libraries"] = Json::array();
    for (const Library& library : served) {
        Json entry = vantoria_test::catalogue_entry();
        entry["id"] = library.id;
        entry["name"] = library.name;
        entry["folder"] = library.name;
        seed["accounts"][0]["owned"].push_back(library.id);
        seed["catalog"].push_back(entry);
        seed["libraries"].push_back(served_library(library.id, library.name, library.hu));
    }
    return seed;
}

inline Json seed() {
    Json seed = vantoria_test::install_seed();
    seed["accounts"][0]["owned"] = Json::array({product});
    seed["libraries"] = Json::array({served_library()});
    return seed;
}

// Every file below a folder with its bytes (the library is small).
inline std::map<std::string, std::string> tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder)] =
                vantoria_test::read_file(entry.path());
    return files;
}

// The page, the dispatcher and the controller with the application's own services, signed in;
// only the music hosts are idle by decree.
struct Page {
    MainThread main;
    int finished = 0;

    Page(vantoria_devservice::DevService& service,
         std::shared_ptr<vantoria_test::MemoryKeychain> keychain,
         const std::function<void(controller::Services&)>& adjust = {})
        : main(services(service, std::move(keychain), adjust), data_root, folder_of(VT_WRITER)) {
        main.answer = [](const Json& event) -> std::optional<Json> {
            if (event["type"] == "confirmUninstall")
                return Json{{"confirmed", true}, {"moveToTrash", true}};
            return first_choice(event);
        };
        auto events =
            run({{"action", "login"}, {"email", "ana@example.com"}, {"password", "senha-ana"}});
        EXPECT_EQ(events.back()["type"], "state");
    }

    static controller::Services services(vantoria_devservice::DevService& service,
                                         std::shared_ptr<vantoria_test::MemoryKeychain> keychain,
                                         const std::function<void(controller::Services&)>& adjust) {
        auto s = controller::default_services();
        s.open_accounts =
            vantoria_test::accounts_with(vantoria_devservice::client_settings(service, keychain));
        s.source_root = "/Users/Shared/Source";
        // The music-host check sees every process of the machine, other tests' too: here the
        // hosts are idle by decree, for the artwork's check as for the commands'.
        s.native = std::make_shared<vantoria_test::IdleHosts>();
        s.artwork = controller::browser_artwork(s.native);
        if (adjust) adjust(s);
        return s;
    }

    std::vector<Json> run(Json command) { return main.exchange(std::move(command), ++finished); }
    // A library command; its last event, whose type is `expected`.
    Json job(const std::string& action, const std::string& expected) {
        auto events = run({{"action", action}, {"id", product}});
        EXPECT_FALSE(events.empty()) << action;
        if (events.empty()) return Json();
        EXPECT_EQ(events.back()["type"], expected) << action << ": " << events.back().dump();
        return events.back();
    }
    Json install() {
        main.folders = {libraries};
        return job("install", "done");
    }
    Json state() { return run({{"action", "state"}}).back()["state"]; }
};

// A record or file names the folder, as its text holds it.
inline std::string text_of(const std::string& path) {
    return present(path) ? vantoria_test::read_file(path) : "";
}
inline bool names(const std::string& path, const std::string& folder) {
    return text_of(path).find(folder) != std::string::npos;
}

// Every record the installation leaves names `folder`.
inline void expect_registered_at(const std::string& folder) {
    SCOPED_TRACE(folder);
    const std::string account = data_root + "/" + vantoria_devservice::ana_id;
    EXPECT_EQ(Json::parse(text_of(account + "/installations.json"))[std::to_string(product)],
              folder);
    auto registered = references::registered_path("Cordas");
    ASSERT_TRUE(registered) << registered.error().text();
    EXPECT_EQ(registered->folder, folder);
    EXPECT_TRUE(present(xml));
    EXPECT_EQ(Json::parse(text_of(product_record))["ContentDir"], folder);
    EXPECT_TRUE(present(user_plist));
    EXPECT_EQ(Json::parse(text_of(owners))["cordas"]["library"], folder);
}

// Nothing is left registered, and no record names the folder.
inline void expect_unregistered(const std::string& folder) {
    const std::string account = data_root + "/" + vantoria_devservice::ana_id;
    EXPECT_FALSE(present(xml));
    EXPECT_FALSE(present(plist));
    EXPECT_FALSE(present(product_record));
    EXPECT_FALSE(names(owners, folder));
    EXPECT_FALSE(names(account + "/installations.json", folder));
}

// The broker, started once as root; the pages give the right back when they close, but it
// stays for the whole test, as a user's run keeps it until it ends.
class KeptBroker : public platform::elevation::Backend {
  public:
    int32_t obtain() override {
        if (status_ != 0) status_ = broker_->obtain();
        return status_;
    }
    void release() override {}
    std::expected<platform::elevation::Launched, int32_t> launch(
        const std::vector<std::string>& argv) override {
        return broker_->launch(argv);
    }

  private:
    std::unique_ptr<platform::elevation::Backend> broker_ =
        platform::elevation::broker_backend({VT_BROKER});
    int32_t status_ = -1;
};

// One broker for each killed run, started as root by the test's process before it drops its
// rights, so that no other process holds its channel. A run killed while it talks to its broker
// leaves the broker's answer unread on their channel, where the next run would read it as the
// answer to its own request; an application's broker is its alone and ends with it.
inline std::vector<std::unique_ptr<platform::elevation::Backend>> spare_brokers;

inline void start_spare_brokers(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        auto broker = platform::elevation::broker_backend({VT_BROKER});
        ASSERT_EQ(broker->obtain(), 0);
        spare_brokers.push_back(std::move(broker));
    }
}

// A spare broker, already obtained, for a killed run's process.
class SpareBroker : public platform::elevation::Backend {
  public:
    explicit SpareBroker(platform::elevation::Backend& broker) : broker_(broker) {}
    int32_t obtain() override { return 0; }
    void release() override {}
    std::expected<platform::elevation::Launched, int32_t> launch(
        const std::vector<std::string>& argv) override {
        return broker_.launch(argv);
    }

  private:
    platform::elevation::Backend& broker_;
};

// Runs `body` in a child process whose privileged steps go to `broker`, as an application of its
// own: `body` calls `reached` at the instant the child is to be killed, then waits. At that
// instant (at once when the child ends before it) the parent runs `meanwhile`, kills the child
// with SIGKILL and gives the broker back. Whether the child reached the instant and was killed.
inline bool killed_at(platform::elevation::Backend& broker,
                      const std::function<void(const std::function<void()>& reached)>& body,
                      const std::function<void()>& meanwhile = {}) {
    int posted[2];
    if (::pipe(posted) != 0) return false;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(posted[0]);
        activation::use_backend(std::make_unique<SpareBroker>(broker));
        body([&] {
            const char byte = 1;
            if (::write(posted[1], &byte, 1) != 1) ::_exit(4);
        });
        std::fflush(nullptr);
        ::_exit(3);  // never killed
    }
    ::close(posted[1]);
    char byte = 0;
    const bool reached = ::read(posted[0], &byte, 1) == 1;
    ::close(posted[0]);
    if (reached && meanwhile) meanwhile();
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A run killed while its broker ran the writer for it leaves that writer running on: the
    // next writer, the one of the command that finishes the job, must not meet it half-way.
    // Closed by its last holder, the broker ends once the launch under way (if any) has ended.
    broker.release();
    return reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Writes files and mounts folders as root for the user's side of a test (the system-wide records
// are root's, and so is a remount): a process of root's own, forked before the rights are
// dropped, carries out what it is sent and answers one byte per request; it ends when its
// request pipe closes.
class RootHand {
  public:
    RootHand() {
        int request[2], reply[2];
        if (::pipe(request) != 0 || ::pipe(reply) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(request[1]);
            ::close(reply[0]);
            serve(request[0], reply[1]);
            ::_exit(0);
        }
        ::close(request[0]);
        ::close(reply[1]);
        request_ = request[1];
        reply_ = reply[0];
        current = this;
    }
    ~RootHand() {
        current = nullptr;
        ::close(request_);
        ::close(reply_);
        ::waitpid(pid_, nullptr, 0);
    }

    // Replaces the bytes of the file at `path` (created 0644 when missing) as root.
    static bool write(const std::string& path, const std::string& bytes) {
        return ask("write", path, bytes);
    }
    // Makes the folder a read-only volume of its own, as a remount of the disk that holds it
    // would: a bind mount of it on itself, remounted read-only.
    static bool mount_read_only(const std::string& folder) { return ask("read-only", folder); }
    // Undoes that, or a bind: the folder is the file system it lies on again.
    static bool unmount(const std::string& folder) { return ask("unmount", folder); }
    // Shows the folder `from` at the existing folder `to` too, as a bind mount does.
    static bool bind(const std::string& from, const std::string& to) {
        return ask("bind", from, to);
    }

  private:
    static bool ask(const std::string& what, const std::string& path,
                    const std::string& bytes = "") {
        if (!current) return false;
        char done = 0;
        return send(current->request_, what) && send(current->request_, path) &&
               send(current->request_, bytes) && ::read(current->reply_, &done, 1) == 1 &&
               done == 1;
    }
    static bool send(int fd, const std::string& text) {
        uint32_t size = static_cast<uint32_t>(text.size());
        return vantoria_core::write_all(fd, {reinterpret_cast<const char*>(&size), sizeof size}) &&
               vantoria_core::write_all(fd, text);
    }
    static bool receive(int fd, std::string& text) {
        uint32_t size = 0;
        if (!exact(fd, reinterpret_cast<char*>(&size), sizeof size)) return false;
        text.resize(size);
        return exact(fd, text.data(), size);
    }
    static bool exact(int fd, char* to, size_t size) {
        while (size > 0) {
            ssize_t n = ::read(fd, to, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            to += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    static bool carry_out(const std::string& what, const std::string& path,
                          const std::string& bytes) {
        if (what == "read-only")
            return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                   ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                           nullptr) == 0;
        if (what == "unmount") return ::umount2(path.c_str(), MNT_DETACH) == 0;
        if (what == "bind")
            return ::mount(path.c_str(), bytes.c_str(), nullptr, MS_BIND, nullptr) == 0;
        vantoria_core::UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        return fd && vantoria_core::write_all(fd.get(), bytes);
    }
    static void serve(int requests, int replies) {
        std::string what, path, bytes;
        while (receive(requests, what) && receive(requests, path) && receive(requests, bytes)) {
            char done = carry_out(what, path, bytes) ? 1 : 0;
            if (::write(replies, &done, 1) != 1) return;
        }
    }

    static inline RootHand* current = nullptr;
    pid_t pid_ = -1;
    int request_ = -1;
    int reply_ = -1;
};

// Runs `body` in the private root as an ordinary user with the development service that serves
// `seeded()` (made in the child: a picture rendered before the fork would leave the image worker
// threads behind); the broker runs as root, started before the rights are dropped. `as_root`
// prepares the private root first, as root, in the user's process before it drops its rights:
// what it starts is that process's own.
inline void as_user(const std::function<void(vantoria_devservice::DevService&,
                                             std::shared_ptr<vantoria_test::MemoryKeychain>)>& body,
                    const std::function<void()>& as_root = {},
                    const std::function<Json()>& seeded = seed) {
    if (::geteuid() != 0) GTEST_SKIP() << "the writer runs as root (CI runs as root)";
    private_root::run([&] {
        RootHand hand;
        activation::use_backend(std::make_unique<KeptBroker>());
        ASSERT_EQ(rx_prepare_authorization(), 0);
        auto user = private_root::make_user(home);
        private_root::run_as(
            user,
            [&] {
                if (::access(VT_WRITER, R_OK) != 0)
                    GTEST_SKIP() << "the build tree is out of reach of an ordinary user";
                std::filesystem::create_directories(libraries);
                vantoria_devservice::Options options;
                options.seed = seeded();
                vantoria_devservice::DevService service(options);
                body(service, std::make_shared<vantoria_test::MemoryKeychain>());
            },
            as_root);
        rx_release_authorization();
    });
}

inline void move_library() {
    std::filesystem::create_directories(folder_of(moved));
    std::filesystem::rename(library, moved);
}
// The uninstallation's answer: confirmed, with the Trash choice as given.
inline void uninstall_answer(Page& page, bool to_trash) {
    page.main.answer = [to_trash](const Json& event) -> std::optional<Json> {
        if (event["type"] == "confirmUninstall")
            return Json{{"confirmed", true}, {"moveToTrash", to_trash}};
        return first_choice(event);
    };
}

// The page answers every question with the first of `choices` it offers, else its first button.
inline void answer_with(Page& page, const std::vector<std::string>& choices, bool to_trash) {
    page.main.answer = [choices, to_trash](const Json& event) -> std::optional<Json> {
        if (event["type"] == "confirmUninstall")
            return Json{{"confirmed", true}, {"moveToTrash", to_trash}};
        const auto offered = vantoria_test::labels(event);
        for (const std::string& choice : choices)
            if (std::ranges::find(offered, choice) != offered.end())
                return vantoria_test::choice_labelled(event, choice);
        return vantoria_test::first_choice(event);
    };
}

// A command the page offers and the answers its questions get.
struct Offered {
    const char* action;
    std::vector<std::string> answers;
    bool to_trash = false;
};

inline const Offered repair_update = {"repair",
                                      {"Atualizar arquivos diferentes", "Substituir sem backup"}};
inline const Offered repair_backup = {
    "repair", {"Atualizar arquivos diferentes", "Fazer backup antes de substituir"}};
inline const Offered repair_clean = {"repair",
                                     {"Instalação limpa", "Mover para a Lixeira e instalar"}};
inline const Offered reinstall_clean = {"reinstall",
                                        {"Instalação limpa", "Mover para a Lixeira e instalar"}};
inline const Offered install_clean = {"install",
                                      {"Instalação limpa", "Mover para a Lixeira e instalar"}};
inline const Offered keep_folder = {"uninstall", {}, false};
inline const Offered to_the_trash = {"uninstall", {}, true};

inline Json run_offered(Page& page, const Offered& command, const std::string& expected) {
    SCOPED_TRACE(std::string(command.action) +
                 (command.answers.empty() ? "" : " " + command.answers[0]));
    answer_with(page, command.answers, command.to_trash);
    return page.job(command.action, expected);
}

inline const std::string trash = home + "/.local/share/Trash";

// Kontakt's records and artwork and the application's own state, which the commands write.
inline const std::vector<std::string> records = {data_root, home + "/Library", trash,
                                                 "/Users/Shared/NI Resources",
                                                 "/Users/Shared/Native Instruments"};

// Every entry below `top` (the folder itself included) with a digest of its bytes (files) or
// its kind (folders, links), leaving out the folders `own` (the commanded library's own) and
// `left_out` (the records, unless told otherwise).
inline std::map<std::string, std::string> bytes_outside(
    const std::string& top, const std::vector<std::string>& own,
    const std::vector<std::string>& left_out = records) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> found;
    if (!fs::is_directory(fs::symlink_status(top))) return found;
    found[top] = "folder";
    const auto options = fs::directory_options::skip_permission_denied;
    for (auto it = fs::recursive_directory_iterator(top, options); it != fs::end(it); ++it) {
        const std::string path = it->path();
        if (std::find(own.begin(), own.end(), path) != own.end() ||
            std::find(left_out.begin(), left_out.end(), path) != left_out.end()) {
            it.disable_recursion_pending();
            continue;
        }
        // The Trash's folders are made when it first receives something.
        if (trash.starts_with(path + "/")) continue;
        if (it->is_symlink())
            found[path] = "link";
        else if (it->is_directory())
            found[path] = "folder";
        else
            found[path] = std::to_string(std::hash<std::string>{}(vantoria_test::read_file(path)));
    }
    return found;
}
// Every entry below /Users, as above.
inline std::map<std::string, std::string> bytes_outside(const std::vector<std::string>& own) {
    return bytes_outside("/Users", own);
}
inline std::map<std::string, std::string> bytes_outside(const std::string& own) {
    return bytes_outside(std::vector<std::string>{own});
}
// Every entry below /Users (the home and every record in it included) and /Library, as above:
// what a command refused with nothing changed leaves as it was.
inline std::map<std::string, std::string> every_byte() {
    auto found = bytes_outside("/Users", {}, {});
    found.merge(bytes_outside("/Library", {}, {}));
    return found;
}

// The names the Trash holds.
inline std::vector<std::string> trashed() {
    std::vector<std::string> names;
    if (!present(trash + "/files")) return names;
    for (const auto& entry : std::filesystem::directory_iterator(trash + "/files"))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vantoria_test::real_services
