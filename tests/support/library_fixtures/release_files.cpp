/*
 * Turns tables of paths into files on disk, reads them back, and judges an update by comparing the
 * two. A value starting with "@" is expanded into an instrument when written, while a snapshot
 * holds the real bytes, so expect_update compares such entries by the sample they refer to. The
 * row and chain builders derive each release from the same small kit and only describe the
 * updates; callers carry them out.
 */
#include "tests/support/library_fixtures/release_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/library_fixtures/library_fixtures.hpp"

namespace transfer_fixtures {

namespace fs = std::filesystem;

std::string bytes_of(const std::string& content) {
    // "@kick.wav" becomes an instrument playing kick.wav, and "kick" is written as it stands.
    // Plain content therefore can't begin with "@".
    return content.starts_with("@") ? instrument_playing(content.substr(1)) : content;
}

void lay_out(const std::string& root, const Files& files) {
    for (const auto& [path, content] : files) {
        fs::create_directories(fs::path(root + "/" + path).parent_path());
        vantoria_test::write_file(root + "/" + path, bytes_of(content));
    }
}

// Keys are relative to `root`, so they match the paths of a table. Empty folders leave no trace in
// the result.
Files snapshot(const std::string& root) {
    Files found;
    // The iterator would throw on a missing folder.
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            found[fs::relative(entry.path(), root).string()] =
                vantoria_test::read_file(entry.path());
    return found;
}

// `files` is taken by value, so the caller's table, often the shared kit, stays unchanged. Where
// both have a path, `more` wins; entries can't be removed this way.
Files with(Files files, const Files& more) {
    for (const auto& [path, content] : more)
        files[path] = content;
    return files;
}

// The map yields the paths sorted and without duplicates.
std::vector<std::string> paths_of(const Files& files) {
    std::vector<std::string> paths;
    for (const auto& [path, content] : files)
        paths.push_back(path);
    return paths;
}

// Built at program start, in no guaranteed order against globals of other source files, so their
// initialisers must not use it.
const Files kit = {{"Instruments/Kit.nki", "@kick.wav"}, {"Samples/kick.wav", "kick"}};

// Each row gives the name, first release, planted files, second release, then the ext4 and exFAT
// outcomes. With "Samples/take.wav" planted and "Samples/Take.wav" added, ext4 goes through (empty
// string) while exFAT expects the refusal text. Blocked paths are appended to `in_the_way`, so it
// must end where the path begins.
std::vector<UpdateRow> shared_update_rows(const std::string& in_the_way) {
    return {
        {"the user's look-alike beside a sample of the release",
         with(kit, {{"Samples/Arco.wav", "arco"}, {"Instruments/Solo.nki", "@Arco.wav"}}),
         {{"Samples/arco.wav", "mine"}},
         with(kit, {{"Samples/Arco.wav", "arco 2"}, {"Instruments/Solo.nki", "@Arco.wav"}}),
         "",
         "-"},
        {"the user's file of a name that release 2 adds in another case",
         kit,
         {{"Samples/take.wav", "mine"}},
         with(kit, {{"Samples/Take.wav", "take"}, {"Instruments/Solo.nki", "@Take.wav"}}),
         "",
         "O disco de destino /Volumes/EXFAT não distingue estes nomes: “Samples/Take.wav”, "
         "“Samples/take.wav”"},
        {"the user's instrument beside the release's",
         with(kit, {{"Instruments/Strings.nki", "@kick.wav"}}),
         {{"Instruments/strings.nki", "mine"}},
         with(kit, {{"Instruments/Strings.nki", "@kick.wav"}, {"Samples/kick.wav", "kick 2"}}),
         "",
         "-"},
        {"a file of release 1 becomes a folder",
         with(kit, {{"Docs/Extra", "extra"}}),
         {},
         with(kit, {{"Docs/Extra/a.txt", "a"}}),
         "",
         ""},
        {"a folder of release 1 becomes a file",
         with(kit, {{"Docs/Extra/a.txt", "a"}, {"Docs/Extra/Deep/b.txt", "b"}}),
         {},
         with(kit, {{"Docs/Extra", "extra"}}),
         "",
         ""},
        {"the user's file in a folder that becomes a file",
         with(kit, {{"Docs/Extra/a.txt", "a"}}),
         {{"Docs/Extra/mine.txt", "mine"}},
         with(kit, {{"Docs/Extra", "extra"}}),
         in_the_way + "/Volumes/EXT4/Case/Lib/Docs/Extra/mine.txt",
         in_the_way + "/Volumes/EXFAT/Case/Lib/Docs/Extra/mine.txt"},
        {"the user's file where release 2 puts a folder",
         kit,
         {{"Docs/Extra", "mine"}},
         with(kit, {{"Docs/Extra/a.txt", "a"}}),
         in_the_way + "/Volumes/EXT4/Case/Lib/Docs/Extra",
         in_the_way + "/Volumes/EXFAT/Case/Lib/Docs/Extra"},
    };
}

std::vector<ReleaseChain> renaming_chains() {
    return {
        {"a sample renamed to another normal form, then to another case",
         {with(kit, {{"Samples/\u00C4RGER.wav", "1"}, {"Instruments/A.nki", "@\u00C4RGER.wav"}}),
          with(kit, {{"Samples/A\u0308rger.wav", "2"}, {"Instruments/A.nki", "@A\u0308rger.wav"}}),
          with(kit, {{"Samples/\u00E4rger.wav", "3"}, {"Instruments/A.nki", "@\u00E4rger.wav"}})}},
        {"a sample renamed to a spelling that only some volumes take for it, bytes kept",
         {with(kit, {{"Samples/\u0131l\u0131k.wav", "same"}}),
          with(kit, {{"Samples/Il\u0131k.wav", "same"}})}},
    };
}

void expect_update(const UpdateRow& row, const std::string& volume, const std::string& library,
                   const Files& before, const std::string& outcome) {
    // Any volume other than /Volumes/EXT4 is judged by the exFAT column. Rows marked "-" must be
    // left out by the caller, since the mark would be compared as a refusal text.
    const std::string& refusal = volume == "/Volumes/EXT4" ? row.on_ext4 : row.on_exfat;
    if (!refusal.empty()) {
        EXPECT_EQ(outcome, refusal);
        EXPECT_EQ(snapshot(library), before) << "refused before anything is written";
        return;
    }
    // A failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_EQ(outcome, "ok");
    const Files after = snapshot(library);
    for (const auto& [path, content] : row.second) {
        SCOPED_TRACE(path);
        const fs::path file = library + "/" + path;
        ASSERT_TRUE(after.contains(path));
        // Looks at the names in the folder itself, because on a volume that ignores case, opening
        // the file would succeed under another spelling too.
        const std::vector<std::string> listed = vantoria_test::list_folder(file.parent_path());
        EXPECT_NE(std::find(listed.begin(), listed.end(), file.filename().string()), listed.end())
            << "listed under its own spelling";
        // An instrument is checked by its first sample reference, not its bytes: "@kick.wav" must
        // point to "../Samples/kick.wav".
        if (content.starts_with("@"))
            EXPECT_EQ(sample_of(after.at(path)), "../Samples/" + content.substr(1));
        else
            EXPECT_EQ(after.at(path), content);
    }
    for (const auto& [path, content] : row.planted) {
        ASSERT_TRUE(after.contains(path)) << "the user's " << path;
        EXPECT_EQ(after.at(path), content) << "the user's " << path;
    }
    // A finished update leaves no temporary files behind.
    EXPECT_EQ(temporaries(library), std::vector<std::string>{});
}

}  // namespace transfer_fixtures
