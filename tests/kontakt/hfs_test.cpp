#include "privileged/kontakt/hfs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

using vantoria_privileged::kontakt::hfs;
using vantoria_privileged::kontakt::hfs_candidates;

namespace {

std::string outcome(const vantoria_core::Result<std::string>& result) {
    return result ? *result : "error: " + result.error().text();
}

}  // namespace

TEST(Hfs, ConvertsFoldersToTheirVolumeAndFolderNames) {
    struct Case {
        std::string folder;
        std::string expected;
    } cases[] = {
        {"/Users/Shared/Lib", "Macintosh HD:Users:Shared:Lib:"},
        {"/Users/Shared/Lib/", "Macintosh HD:Users:Shared:Lib:"},
        {"//Users/./Shared//Lib", "Macintosh HD:Users:Shared:Lib:"},
        {"/", "Macintosh HD:"},
        {"/Volumes", "Macintosh HD:Volumes:"},
        {"/Volumes/Samples", "Samples:"},
        {"/Volumes/Samples/Kontakt/Lib", "Samples:Kontakt:Lib:"},
        {"/Users/a:b/Lib", "Macintosh HD:Users:a/b:Lib:"},
        {"/Volumes/Disk:2/x", "Disk/2:x:"},
        {"/Users/Ação", "Macintosh HD:Users:Ação:"},
        {"relative/Lib", "error: Caminho HFS inválido."},
        {"", "error: Caminho HFS inválido."},
        {"/Users/../Lib", "error: Caminho HFS inválido."},
        {std::string("/Users/a\0b", 10), "error: Caminho HFS inválido."},
        {"/Users/\xff\xfe", "error: Caminho HFS inválido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(outcome(hfs(c.folder, "Macintosh HD")), c.expected);
    }
}

TEST(Hfs, UsesTheStartUpVolumeOfTheBuild) {
    EXPECT_EQ(MUST(hfs("/Users")), std::string(vantoria_build::startup_volume) + ":Users:");
    EXPECT_EQ(MUST(hfs("/Users", "Other")), "Other:Users:");
}

TEST(Hfs, TheTextMustFitItsBuffer) {
    // "Macintosh HD:" (13 bytes), the name, ":" and a NUL must fit in 131,072 bytes.
    std::string longest(131'072 - 13 - 1 - 1, 'a');
    EXPECT_EQ(MUST(hfs("/" + longest, "Macintosh HD")).size(), 131'071u);
    EXPECT_EQ(hfs("/" + longest + "a", "Macintosh HD").error().text(), "Conversão HFS falhou.");
}

TEST(Hfs, CandidatesGiveTheVolumeFormThenTheRootForm) {
    using List = std::vector<std::string>;
    struct Case {
        std::string text;
        List expected;
    } cases[] = {
        {"Macintosh HD:Users:Shared:Lib:",
         {"/Volumes/Macintosh HD/Users/Shared/Lib", "/Users/Shared/Lib"}},
        {"Samples:Lib:::", {"/Volumes/Samples/Lib", "/Lib"}},
        {"Samples:Lib", {"/Volumes/Samples/Lib", "/Lib"}},
        {"A::B:", {"/Volumes/A//B", "//B"}},
        {"Lib:", {}},
        {"Lib", {}},
        {":", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hfs_candidates(c.text), c.expected);
    }
}

TEST(Hfs, TheRootFormOfAConvertedFolderConvertsBack) {
    for (const std::string folder : {"/Users/Shared/Lib", "/Library/Kontakt Libraries/X"}) {
        auto candidates = hfs_candidates(MUST(hfs(folder)));
        ASSERT_EQ(candidates.size(), 2u);
        EXPECT_EQ(candidates[1], folder);
        EXPECT_EQ(MUST(hfs(candidates[1])), MUST(hfs(folder)));
    }
}
