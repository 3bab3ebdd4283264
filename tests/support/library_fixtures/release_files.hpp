#pragma once
// Releases and the user's files written as tables of paths, for the tests that update a library
// in place by local copy and by download: laid out in a folder, read back from one, and the
// rows of updates over an installed release that both ways must get right.
#include <map>
#include <string>
#include <vector>

namespace transfer_fixtures {

// A release's or the user's files by path; a value "@x.wav" is an instrument playing x.wav.
using Files = std::map<std::string, std::string>;

// The bytes of a file of the table.
std::string bytes_of(const std::string& content);

// Writes the files below `root`, making their folders.
void lay_out(const std::string& root, const Files& files);

// Every regular file below `root` with its bytes; none where `root` is not there.
Files snapshot(const std::string& root);

// `files` with `more` added or replaced.
Files with(Files files, const Files& more);

std::vector<std::string> paths_of(const Files& files);

// An instrument and the sample it plays.
extern const Files kit;

// An update over an installed release: release `first` installed, the user's `planted` files
// written into the library folder, then release `second` installed over it.
struct UpdateRow {
    const char* name;
    Files first, planted, second;
    // The failure on ext4 and on exFAT; empty where the update goes through, "-" where the
    // volume cannot hold what the user plants (it writes into the release's file).
    std::string on_ext4, on_exfat;
};

// The rows both ways of updating share, for a library folder <volume>/Case/Lib: the user's files
// of look-alike names, a file that becomes a folder and the reverse; `in_the_way` begins the
// refusal of an item that stands in the way.
std::vector<UpdateRow> shared_update_rows(const std::string& in_the_way);

// Releases installed one over the other, each of which both volumes must take as it comes: the
// files an earlier release left stay the library's own.
struct ReleaseChain {
    const char* name;
    std::vector<Files> releases;
};
std::vector<ReleaseChain> renaming_chains();

// Checks the outcome of a row's update on `volume`: its refusal with the library as it was
// `before`, or the second release in place beside the user's files as they were.
void expect_update(const UpdateRow& row, const std::string& volume, const std::string& library,
                   const Files& before, const std::string& outcome);

}  // namespace transfer_fixtures
