#pragma once
// Fakes of the controller's neighbours. Each writes what it was asked into a journal shared by
// all of them, one line per call in the order of the calls ("<step> <arguments>"), keeps the
// requests a test looks into, and fails a step with the message the journal holds for it.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/authorization/authorization.hpp"
#include "desktop/src/controller/services.hpp"

namespace vantoria_test {

using vantoria_core::Result;
using vantoria_core::registration::Metadata;

// Native hosts that never run.
struct IdleHosts : vantoria_desktop::controller::NativeHosts {
    Result<std::vector<std::string>> kontakt_running() override {
        return std::vector<std::string>{};
    }
    Result<void> close_kontakt(const vantoria_desktop::controller::Control&) override { return {}; }
    Result<void> ensure_idle() override { return {}; }
};

// The record of the test library "Cordas" that a fake inspection finds in any folder.
Metadata inspected_record();

struct Journal {
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<std::string, std::string> failures;  // step -> error text

    // Writes the call down.
    void record(const std::string& step, const std::string& arguments);
    // Writes the call down; the failure set for the step, else success.
    Result<void> note(const std::string& step, const std::string& arguments);
    // The steps called, in order, without their arguments.
    std::vector<std::string> steps();
};

// The installation: `inspect` answers `record` at the folder asked; the copy makes the library
// folder; both report half of their work.
class FakeInstaller : public vantoria_desktop::controller::Installer {
  public:
    explicit FakeInstaller(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    Metadata record;
    std::vector<vantoria_desktop::controller::InstallOptions> options;  // of every copy or indexing
    std::vector<std::string> indexed;  // the paths of the last indexing
    // Runs during an indexing, before it ends.
    std::function<void(const vantoria_desktop::controller::ControlHandle&)> while_indexing;

    Result<Metadata> inspect(const std::string& folder, const std::string& version) override;
    Result<std::string> install_full(
        const vantoria_desktop::controller::InstallRequest& request) override;
    Result<void> index_download(const vantoria_desktop::controller::IndexRequest& request) override;

  private:
    std::shared_ptr<Journal> journal_;
};

// Kontakt's records: the system-wide lookup answers `reference`, the registered folders come
// from `registered`, and the user-level records are only written down.
class FakeRecords : public vantoria_desktop::controller::Records {
  public:
    explicit FakeRecords(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    std::optional<Metadata> reference;
    std::function<void()> while_looking;            // runs during the lookup of `reference`
    std::vector<std::string> looked_in;             // the folders the last lookup was given
    bool absent = true;                             // what `records_absent` answers
    std::map<std::string, std::string> registered;  // folder name -> library folder
    std::vector<std::string> asked;                 // the folder names looked for, not noted

    std::optional<Metadata> find_reference(const std::string& name,
                                           const std::vector<std::string>& folders) override;
    std::optional<std::string> find_registered(const std::string& folder_name) override;
    Result<bool> records_absent(const std::string& name) override;
    Result<void> register_user(const Metadata& record, const std::string& home) override;
    Result<void> unregister_user(const Metadata& record, const std::string& home) override;

  private:
    std::shared_ptr<Journal> journal_;
    std::mutex lock_;
};

// The browser artwork, written down; an installation reports Kontakt 8's caches moved aside.
class FakeArtwork : public vantoria_desktop::controller::Artwork {
  public:
    explicit FakeArtwork(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    std::vector<vantoria_desktop::browser::ArtworkInstall> installs;

    Result<std::vector<uint32_t>> install(
        const vantoria_desktop::browser::ArtworkInstall& request) override;
    Result<void> relocate(const vantoria_desktop::controller::ArtworkMove& move) override;
    Result<void> uninstall(const vantoria_desktop::controller::ArtworkRemoval& removal) override;
    Result<void> check_removal(
        const vantoria_desktop::controller::ArtworkRemoval& removal) override;

  private:
    std::shared_ptr<Journal> journal_;
};

// The privileged step: the request is checked to be the one that was verified and kept, and
// nothing is written. The administrator right is written down, or obtained for real (through
// the elevation double) when `real_authorization` is set.
class FakePrivileged : public vantoria_desktop::controller::PrivilegedStep {
  public:
    explicit FakePrivileged(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    bool real_authorization = false;
    std::vector<vantoria_core::authorization::Manifest> requests;
    std::vector<std::string> resources;  // the resources folder of every request

    Result<void> authorize() override;
    Result<void> apply(const vantoria_desktop::activation::Plan& plan,
                       const std::string& resources) override;

  private:
    std::shared_ptr<Journal> journal_;
};

}  // namespace vantoria_test
