// Download receipts and installed-release records, and the diagnostics report of a download.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "desktop/src/central/client.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_desktop::central;
using vantoria_core::json::Json;
using vantoria_desktop::platform::keychain::MemoryKeychain;

// Checks what a client does with the files in its data folder: installed-release records, download
// receipts and the download cache. The tests write or delete those files directly, call the
// client, then compare its answer or what is left on disk. The client sees each change without
// being opened again, so one test can take a record through several states. Library 7 is used
// nearly throughout, and its number is part of the file names. The fixture builds a new folder and
// client for each test, so no state passes between tests.
struct RecordsTest : testing::Test {
    vantoria_test::TempDir temp;
    std::string data = temp / "data";
    // Must stay the last member: members are initialised in the order of declaration, and open()
    // reads `data`, which is itself built from `temp`.
    Client client = open();

    Client open() {
        Settings settings;
        settings.base_url = "https://127.0.0.1:9/vantoria";
        settings.keychain = std::make_shared<MemoryKeychain>();
        return MUST(Client::open(data, settings));
    }
};

TEST_F(RecordsTest, InstalledReleaseAndForgetting) {
    EXPECT_EQ(client.installed_release(7), nullptr);
    vantoria_test::write_file(data + "/installed-release-7.json", "[]");
    // Any valid JSON is handed back as it stands, even an array; a record that does not parse
    // reads as null, just like a missing one.
    EXPECT_EQ(client.installed_release(7), Json::array());
    vantoria_test::write_file(data + "/installed-release-7.json", "{nope");
    EXPECT_EQ(client.installed_release(7), nullptr);
    MUST(client.forget_release(7));
    EXPECT_FALSE(std::filesystem::exists(data + "/installed-release-7.json"));
    // Forgetting a record that is already gone succeeds, so callers need not check first.
    MUST(client.forget_release(7));
    ::symlink((temp / "missing").c_str(), client.receipt(7).c_str());
    MUST(client.forget_download_receipt(7));
    // The link's target does not exist, so exists() would say false even with the link in place;
    // is_symlink() looks at the link itself.
    EXPECT_TRUE(std::filesystem::is_symlink(client.receipt(7)));
}

TEST_F(RecordsTest, CompleteDownloadPromotesTheRelease) {
    vantoria_test::write_file(data + "/installed-release-7.json", R"({"old":true})");
    std::filesystem::create_directories(data + "/download-cache/7");
    vantoria_test::write_file(data + "/download-cache/7/download-manifest.json", "{}");
    MUST(client.complete_download(7));  // no receipt: the record stays, the cache goes
    EXPECT_EQ(client.installed_release(7), Json({{"old", true}}));
    EXPECT_FALSE(std::filesystem::exists(data + "/download-cache/7"));

    // A receipt whose release is null promotes nothing: the old record stays, but the receipt is
    // used up all the same.
    vantoria_test::write_file(client.receipt(7), R"({"release":null})");
    MUST(client.complete_download(7));
    EXPECT_EQ(client.installed_release(7), Json({{"old", true}}));
    EXPECT_FALSE(std::filesystem::exists(client.receipt(7)));

    vantoria_test::write_file(client.receipt(7),
                              R"({"release":{"target":"/t","files":[],"releases":{}}})");
    MUST(client.complete_download(7));
    // Compared as text, not as JSON: the record holds just the receipt's `release`, without spaces
    // and with its keys sorted, so `target` moves from first to last.
    EXPECT_EQ(vantoria_test::read_file(data + "/installed-release-7.json"),
              R"({"files":[],"releases":{},"target":"/t"})");
}

// The installed release follows its library to the new folder unless it names another folder
// that holds the library: a folder that is there but holds no library (or another) is no
// installation of it.
TEST_F(RecordsTest, TheReleaseMovesUnlessItNamesAnotherFolderHoldingTheLibrary) {
    const std::string from = temp / "from", copy = temp / "copy", emptied = temp / "emptied";
    for (const std::string& folder : {from, copy, emptied})
        std::filesystem::create_directories(folder);
    // Answers from the names alone, so `emptied` is a folder on disk without the library, while
    // "gone" is not on disk at all.
    const auto holds_library = [&](const std::string& folder) {
        return folder == from || folder == copy;
    };
    const struct {
        std::string target, after;
    } cases[] = {
        {from, "/to"},
        {temp / "gone", "/to"},
        {emptied, "/to"},
        {copy, copy},
    };
    // The record is written anew for each case, because the move before may have changed its
    // target. With `copy` the target stays, although the library itself went from `from` to "/to".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        vantoria_test::write_file(data + "/installed-release-7.json",
                                  Json({{"target", c.target}, {"releases", {}}}).dump());
        MUST(client.move_release(7, from, "/to", holds_library));
        EXPECT_EQ(client.installed_release(7), Json({{"target", c.after}, {"releases", {}}}));
    }
    MUST(client.forget_release(7));
    // With no record there is nothing to move: the call succeeds and must not create one.
    MUST(client.move_release(7, from, "/to", holds_library));
    EXPECT_EQ(client.installed_release(7), nullptr);
}

TEST_F(RecordsTest, DownloadedPathsOfAFullDownloadAndOfASamplesUpdate) {
    auto missing = client.downloaded_paths(7);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              vantoria_core::os_error_text(ENOENT) + " (" + data + "/direct-download-7.json)");

    std::string target = temp / "lib";
    std::filesystem::create_directories(target + "/Instruments");
    vantoria_test::write_file(target + "/Instruments/A.NKI", "x");
    // A samples update yields its own `files` first, then instruments of the whole release that
    // are in the target folder. Of the three release files only A.NKI was written there, so B.nki
    // and readme.txt drop out; the upper-case extension is accepted. Samples/x.ncw is listed
    // without being on disk.
    Json receipt = {{"target", target},
                    {"scope", "samples"},
                    {"files", {{{"path", "Samples/x.ncw"}}}},
                    {"release",
                     {{"files",
                       {{{"path", "Instruments/A.NKI"}},
                        {{"path", "Instruments/B.nki"}},
                        {{"path", "Instruments/readme.txt"}}}}}}};
    vantoria_test::write_file(client.receipt(7), receipt.dump());
    EXPECT_EQ(MUST(client.downloaded_paths(7)),
              (std::vector<std::string>{"Samples/x.ncw", "Instruments/A.NKI"}));
    // Without the samples scope the release's files are not consulted, so A.NKI disappears from
    // the result although it is still on disk.
    receipt["scope"] = nullptr;
    vantoria_test::write_file(client.receipt(7), receipt.dump());
    EXPECT_EQ(MUST(client.downloaded_paths(7)), std::vector<std::string>{"Samples/x.ncw"});
    // One entry whose path is not a string fails the whole call; the valid entry before it is not
    // returned as a partial result.
    receipt["files"].push_back({{"path", 3}});
    vantoria_test::write_file(client.receipt(7), receipt.dump());
    auto bad = client.downloaded_paths(7);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "Nome inválido");
}

TEST_F(RecordsTest, LegacyDownloads) {
    EXPECT_FALSE(client.legacy_downloads());
    std::filesystem::create_directories(data + "/download-cache/partials");
    EXPECT_FALSE(client.legacy_downloads());
    // The partials folder alone does not count, but one entry in it does, even an empty subfolder.
    std::filesystem::create_directories(data + "/download-cache/partials/sub");
    EXPECT_TRUE(client.legacy_downloads());
}

TEST_F(RecordsTest, CleanUpOfTheOlderLayoutNeedsTheProductsManifest) {
    std::string sha(64, 'a');
    std::string other(64, 'b');
    std::filesystem::create_directories(data + "/download-cache/partials");
    vantoria_test::write_file(data + "/download-cache/partials/" + sha + ".partial", "12345");
    vantoria_test::write_file(data + "/download-cache/partials/" + other + ".partial", "67");
    Json manifest = {{"product", 7}, {"files", {{{"sha256", sha}}}}};
    // The manifest names product 7, so a request for product 8 is refused before anything is
    // deleted: the next call still finds the file.
    auto foreign = client.remove_downloads(8, manifest);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text(), "Manifesto de limpeza divergente");
    // The result is the number of bytes removed, not of files: "12345" gives 5. The other partial,
    // whose hash is not in the manifest, stays.
    EXPECT_EQ(MUST(client.remove_downloads(7, Json::parse(manifest.dump()))), 5u);
    EXPECT_EQ(vantoria_test::list_folder(data + "/download-cache/partials"),
              std::vector<std::string>{other + ".partial"});
}

}  // namespace
