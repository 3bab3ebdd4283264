// The hardware identifier derived from the machine id: its form, stability and caching.
#include "desktop/src/central/machine.hpp"
#include "core/src/random/random.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_desktop::accounts::MachineIdentifier;

// Each value comes from a new MachineIdentifier, so equal results show that the derivation is
// stable rather than that a value was kept.
TEST(Machine, DerivesAnUpperCaseUuidThatHidesTheMachineId) {
    vantoria_test::TempDir temp;
    vantoria_test::write_file(temp / "id", "0123456789abcdef0123456789abcdef\n");
    vantoria_test::write_file(temp / "other", "fedcba9876543210fedcba9876543210\n");
    std::string value = MUST(MachineIdentifier(temp / "id").get());
    EXPECT_TRUE(vantoria_core::random::is_uuid(value)) << value;
    for (char c : value)
        EXPECT_FALSE(c >= 'a' && c <= 'z') << value;
    // Digits look the same in upper case, so a copied start of the machine id would be found here.
    EXPECT_EQ(value.find("01234567"), std::string::npos);
    EXPECT_EQ(MUST(MachineIdentifier(temp / "id").get()), value);
    EXPECT_NE(MUST(MachineIdentifier(temp / "other").get()), value);
}

TEST(Machine, KeepsSuccessesButNotFailures) {
    vantoria_test::TempDir temp;
    MachineIdentifier identifier(temp / "id");
    auto missing = identifier.get();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              vantoria_core::os_error_text(ENOENT) + " (" + (temp / "id") + ")");
    // No text, a word, and 32 characters of which the last, "g", is no hexadecimal digit. The same
    // object is used throughout, so a remembered failure would spoil the valid read below.
    for (const char* content : {"", "uninitialized\n", "0123456789abcdef0123456789abcdeg\n"}) {
        vantoria_test::write_file(temp / "id", content);
        auto malformed = identifier.get();
        ASSERT_FALSE(malformed) << content;
        EXPECT_EQ(malformed.error().text(), "Identificação do Mac indisponível.");
    }
    // Without a line end this time; the ids in the test above have one, and both forms are
    // accepted.
    vantoria_test::write_file(temp / "id", "0123456789abcdef0123456789abcdef");
    std::string first = MUST(identifier.get());
    // The file now holds another valid id, but the object answers with the value that it kept.
    vantoria_test::write_file(temp / "id", "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(MUST(identifier.get()), first);
}

}  // namespace
