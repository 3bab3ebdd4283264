#include "desktop/src/platform_paths/platform_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantoria_desktop::platform_paths;

namespace {

class ScopedHome {
  public:
    explicit ScopedHome(const char* value) {
        if (const char* old = std::getenv("HOME")) saved_ = old;
        value ? ::setenv("HOME", value, 1) : ::unsetenv("HOME");
    }
    ~ScopedHome() { saved_ ? ::setenv("HOME", saved_->c_str(), 1) : ::unsetenv("HOME"); }

  private:
    std::optional<std::string> saved_;
};

}  // namespace

TEST(PlatformPaths, HomeAndDataRoot) {
    {
        ScopedHome home("/Users/ana");
        EXPECT_EQ(user_home().value(), "/Users/ana");
        EXPECT_EQ(data_root().value(),
                  "/Users/ana/Library/Application Support/Vantoria Duziza/Local Data");
    }
    {
        ScopedHome home(nullptr);
        EXPECT_EQ(user_home().error().text(), "Pasta de usuário não encontrada.");
        EXPECT_EQ(data_root().error().text(), "Pasta de usuário não encontrada.");
    }
    {
        ScopedHome home("");
        EXPECT_EQ(user_home().value(), "");
        EXPECT_EQ(data_root().value(), "Library/Application Support/Vantoria Duziza/Local Data");
    }
}

TEST(PlatformPaths, ResourcesOfABundle) {
    EXPECT_EQ(resources_for("/Applications/V.app/Contents/MacOS/V").value(),
              "/Applications/V.app/Contents/Resources");
    EXPECT_EQ(resources_for("/V").error().text(), "Pacote inválido");
    EXPECT_EQ(resources_for("V").error().text(), "Executável sem pasta");
    auto own = resources();
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_TRUE(own->ends_with("/Resources"));
}

TEST(PlatformPaths, FixedFolders) {
    EXPECT_EQ(default_destination(), "/Users/Shared");
    EXPECT_TRUE(source_root().starts_with("/"));
}
