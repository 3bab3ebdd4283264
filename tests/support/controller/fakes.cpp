/*
 * Stands in for the controller's neighbours by logging each request and answering with values the
 * test has set. Most methods pass through Journal::note, which logs the step and then returns the
 * failure planned for it, if there is one. Requests kept for later inspection are stored under the
 * journal's mutex in a block that closes before note is called, because note takes the same mutex
 * and it is not recursive.
 */
#include "tests/support/controller/fakes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/src/registration/product_hints.hpp"
#include "desktop/src/activation/authorization.hpp"
#include "desktop/src/activation/plan.hpp"
#include "tests/support/temp_dir.hpp"

namespace vantoria_test {

using namespace vantoria_desktop::controller;

Metadata inspected_record() {
    Metadata record;
    record.name = "Cordas";
    record.hu = "H";
    record.jdx = "J";
    // The hints are parsed from real XML with the same name, HU and JDX as the fields above, so
    // the two have to be changed together.
    record.xml = MUST(vantoria_core::registration::extract(
        "<ProductHints><Product><Name>Cordas</Name><HU>H</HU><JDX>J</JDX></Product>"
        "</ProductHints>"));
    record.contentVersion = "1.2.0";
    record.hfs = "inspected:";
    return record;
}

void Journal::record(const std::string& step, const std::string& arguments) {
    std::lock_guard held(lock);
    calls.push_back(arguments.empty() ? step : step + " " + arguments);
}

// The call is logged before the failure is looked up, so a step that fails still appears in the
// journal. record locks and unlocks by itself and therefore has to run before the lock here is
// taken.
Result<void> Journal::note(const std::string& step, const std::string& arguments) {
    record(step, arguments);
    std::lock_guard held(lock);
    auto failure = failures.find(step);
    if (failure != failures.end()) return vantoria_core::fail(failure->second);
    return {};
}

std::vector<std::string> Journal::steps() {
    std::lock_guard held(lock);
    std::vector<std::string> out;
    // Cuts at the first blank: "inspect /lib 1.2.0" gives "inspect". A call without arguments has
    // no blank and is kept whole, so step names must not contain one.
    for (const auto& call : calls)
        out.push_back(call.substr(0, call.find(' ')));
    return out;
}

Result<Metadata> FakeInstaller::inspect(const std::string& folder, const std::string& version) {
    TRY(journal_->note("inspect", folder + " " + version));
    // Works on a copy, so the folder of one inspection does not leak into the record the test has
    // set.
    Metadata found = record;
    found.library = folder;
    return found;
}

Result<std::string> FakeInstaller::install_full(const InstallRequest& request) {
    {
        std::lock_guard held(journal_->lock);
        options.push_back(request.options);
    }
    request.progress({"Instruments/Violino.nki", "copy", 50, 1, 2, 0});
    // A planned failure returns here, after progress was reported but before anything is created
    // on disk.
    TRY(journal_->note("install_full",
                       request.source + " " + request.destination + " " + request.folder_name));
    // With destination "/d" and folder name "Cordas" this makes /d/Cordas holding Cordas.nicnt.
    const std::string library = request.destination + "/" + request.folder_name;
    std::filesystem::create_directories(library);
    std::ofstream(library + "/" + request.folder_name + ".nicnt") << "NICNT";
    if (request.installed) request.installed(request.folder_name + ".nicnt");
    return library;
}

Result<void> FakeInstaller::index_download(const IndexRequest& request) {
    {
        std::lock_guard held(journal_->lock);
        options.push_back(request.options);
        // Only the latest paths are kept, while the options of each request accumulate.
        indexed = request.paths;
    }
    request.progress({"Instruments/Violino.nki", "index", 50, 1, 2, 0});
    // The hook gets the request's control just before the checkpoint. If the checkpoint then
    // returns an error, index_download is never logged.
    if (while_indexing) while_indexing(request.control);
    TRY(request.control->checkpoint());
    return journal_->note("index_download", request.library);
}

std::optional<Metadata> FakeRecords::find_reference(const std::string& name,
                                                    const std::vector<std::string>& folders) {
    // Uses record and not note, since an optional result has no way to carry a planned failure.
    journal_->record("find_reference", name);
    {
        std::lock_guard held(lock_);
        looked_in = folders;
    }
    // Runs with no lock held, and before reference is read, so the hook may still change the
    // answer.
    if (while_looking) while_looking();
    return reference;
}

std::optional<std::string> FakeRecords::find_registered(const std::string& folder_name) {
    std::lock_guard held(lock_);
    asked.push_back(folder_name);
    auto found = registered.find(folder_name);
    if (found == registered.end()) return std::nullopt;
    return found->second;
}

// A planned failure comes first; otherwise the answer is whatever the test put in absent.
Result<bool> FakeRecords::records_absent(const std::string& name) {
    TRY(journal_->note("records_absent", name));
    return absent;
}

Result<void> FakeRecords::register_user(const Metadata& record, const std::string& home) {
    return journal_->note("register_user", record.library + " " + home);
}

Result<void> FakeRecords::unregister_user(const Metadata& record, const std::string& home) {
    return journal_->note("unregister_user", record.library + " " + home);
}

Result<std::vector<uint32_t>> FakeArtwork::install(
    const vantoria_desktop::browser::ArtworkInstall& request) {
    {
        std::lock_guard held(journal_->lock);
        // Stored before note, so the request can be examined even when the step is made to fail.
        installs.push_back(request);
    }
    TRY(journal_->note("install_artwork", request.record.name + " " +
                                              std::to_string(request.product) + " " +
                                              request.library + " " + request.ownership + " " +
                                              request.catalogue_picture + " " +
                                              (request.wallpaper ? "wallpaper" : "-")));
    // The braces make a list with the single element 8, not eight zeros.
    return std::vector<uint32_t>{8};
}

Result<void> FakeArtwork::relocate(const ArtworkMove& move) {
    return journal_->note("relocate_artwork", move.registered.library + " " + move.record.library +
                                                  " " + std::to_string(move.product) + " " +
                                                  move.home + " " + move.bookkeeping);
}

Result<void> FakeArtwork::uninstall(const ArtworkRemoval& removal) {
    return journal_->note("uninstall_artwork", removal.record.library + " " +
                                                   std::to_string(removal.product) + " " +
                                                   removal.home + " " + removal.bookkeeping);
}

Result<void> FakeArtwork::check_removal(const ArtworkRemoval& removal) {
    return journal_->note(
        "check_removal",
        removal.record.library + " " + std::to_string(removal.product) + " " + removal.bookkeeping);
}

Result<void> FakePrivileged::authorize() {
    // The real path bypasses the journal, so no "authorize" line appears then.
    if (real_authorization) return vantoria_desktop::activation::prepare();
    return journal_->note("authorize", "");
}

Result<void> FakePrivileged::apply(const vantoria_desktop::activation::Plan& plan,
                                   const std::string& folder) {
    // The text the writer will read must be the one that was checked.
    auto again = vantoria_core::authorization::verify(plan.envelope);
    // A failed verification stops at the first operand, so the manifest is not read. EXPECT marks
    // the test as failed but lets the call go on.
    EXPECT_TRUE(again && vantoria_core::authorization::to_json(again->manifest) ==
                             vantoria_core::authorization::to_json(plan.verified.manifest));
    const auto& manifest = plan.verified.manifest;
    {
        std::lock_guard held(journal_->lock);
        requests.push_back(manifest);
        resources.push_back(folder);
    }
    // Needs a manifest that carries a registration, since its library is part of the logged line.
    return journal_->note("apply",
                          manifest.operation + " " + manifest.registration.value().library);
}

}  // namespace vantoria_test
