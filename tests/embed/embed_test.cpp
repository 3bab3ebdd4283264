/*
 * Checks that files embedded in the program match their originals on disk byte for byte and are
 * found by exact relative path only.
 */
#include <gtest/gtest.h>

#include "embedded/test_fixture.hpp"
#include "tests/support/temp_dir.hpp"

using vantoria_core::embed::find;

TEST(Embed, BytesEqualTheFiles) {
    auto files = vantoria_embedded::test_fixture();
    ASSERT_EQ(files.size(), 2u);
    for (const char* name : {"index.html", "nested/data.bin"}) {
        SCOPED_TRACE(name);
        auto file = find(files, name);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->text(), vantoria_test::read_file(std::string(VT_FIXTURE_DIR) + "/" + name));
        // The data of each file must start on a 16-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(file->bytes.data()) % 16, 0u);
    }
    EXPECT_FALSE(find(files, "Index.html"));
    EXPECT_FALSE(find(files, "/index.html"));
}
