// What the page receives of a failure: every kind as the controller reports it, from the table
// that the page's own test reads to say each one in pt, en and es.
#include "desktop/src/page_failure/page_failure.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using vantoria_core::Error;
using vantoria_core::json::Json;
namespace page_failure = vantoria_desktop::page_failure;

Json failures_table() {
    std::ifstream file(std::string(VT_SOURCE_DIR) + "/tests/page/failures.json");
    std::stringstream text;
    text << file.rdbuf();
    return Json::parse(text.str());
}

// The failure a row describes, made as the product makes it.
Error made(const Json& row) {
    const std::string kind = row.at("kind");
    if (kind == "os") {
        Error error = Error::os(row.at("errno"), row.value("path", std::string()));
        return std::move(error).retold(row.value("before", std::string()));
    }
    const std::string path = row.value("path", std::string());
    if (kind == "support") {
        Error error = Error::support(row.at("code"));
        return path.empty() ? error : std::move(error).naming(path);
    }
    const std::string text = row.at("text");
    if (kind == "ambiguous")
        return vantoria_core::concerning(path, Error::ambiguous(text, row.at("sample")));
    if (kind == "transport") return Error::transport(text);
    if (kind == "refused") return Error::refused(text);
    if (kind == "malformed") return Error::malformed(text);
    if (kind == "cancelled") return Error::cancelled(text);
    return Error(text);
}

TEST(PageFailure, EveryKindReachesThePageWithWhatItIsTranslatedBy) {
    const Json table = failures_table();
    ASSERT_FALSE(table.empty());
    for (const Json& row : table) {
        SCOPED_TRACE(row.at("case").get<std::string>());
        EXPECT_EQ(page_failure::reporting({{"type", "error"}}, made(row.at("error"))),
                  row.at("event"));
    }
}

}  // namespace
