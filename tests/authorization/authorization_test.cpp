#include "core/src/authorization/authorization.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/src/digest/digest.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/registration/product_hints.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vantoria_core;
using authorization::Manifest;
using authorization::Operation;
using json::Json;

namespace {

registration::Metadata library_record() {
    registration::Metadata record;
    record.xml = MUST(registration::extract(
        "<ProductHints><Product><Name>Lib</Name><HU>H</HU><JDX>J</JDX></Product></ProductHints>"));
    record.name = "Lib";
    record.hu = "H";
    record.jdx = "J";
    record.contentVersion = "1.0.0";
    record.library = "/Users/Shared/Lib";
    record.hfs = "Macintosh HD:Users:Shared:Lib:";
    return record;
}

Json file_entry(const std::string& path, const std::string& content) {
    return {{"path", path},
            {"data", encoding::base64_encode(content)},
            {"sha256", authorization::hex(digest::sha256(content))}};
}

// A valid "install" document with one file.
Json install_document() {
    return {{"version", 2},
            {"operation", "install"},
            {"product", 7},
            {"revision", 0},
            {"request", "0b6a1e36-4b1a-4d3c-9a50-2a4f2f0b7c11"},
            {"files", Json::array({file_entry("/Library/Preferences/example.txt", "hello")})}};
}

Json register_document() {
    Json document = install_document();
    document["operation"] = "register";
    document["files"] = Json::array();
    document["registration"] = registration::to_json(library_record());
    return document;
}

std::string wrap(const Json& document) {
    return json::dump(Json{{"payload", encoding::base64_encode(json::dump(document))}});
}

std::string error_of(const std::string& text) {
    auto verified = authorization::verify(text);
    return verified ? "ok" : verified.error().text();
}

}  // namespace

TEST(Authorization, PathsStayInsideLibrary) {
    for (const char* good : {"/Library/Preferences/example.txt", "/Library/a/b/c.plist",
                             "/Library/Application Support/Other/x"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(authorization::path_valid(good));
    }
    for (const char* bad :
         {"/Library", "/Library/", "/Library/Preferences/", "/Library//x", "/Library/./x",
          "/Library/a/../x", "/Users/Shared/x", "Library/x",
          "/Library/Application Support/Corviel/x", "/Library/Application Support/Vantoria/x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(authorization::path_valid(bad));
    }
    EXPECT_FALSE(authorization::path_valid(std::string("/Library/a\0b", 12)));
    EXPECT_EQ(authorization::hex(std::string("\x00\xAB\x0F", 3)), "00ab0f");
    EXPECT_EQ(authorization::hex(""), "");
}

TEST(Authorization, VerifyAcceptsWellFormedRequests) {
    auto verified = MUST(authorization::verify(wrap(install_document())));
    ASSERT_EQ(verified.files.size(), 1u);
    EXPECT_EQ(verified.files[0].first, "/Library/Preferences/example.txt");
    EXPECT_EQ(verified.files[0].second, "hello");
    EXPECT_EQ(verified.manifest.product, 7u);

    Json extra = install_document();
    extra["unknown"] = {{"x", 1}};
    extra["files"][0]["mode"] = "ignored";
    extra["catalog"] = {{"folder", "Lib"}};
    std::string text = json::dump(Json{{"payload", encoding::base64_encode(json::dump(extra))},
                                       {"other", [] { return 1; }()}});
    EXPECT_EQ(MUST(authorization::verify(text)).manifest.catalog["folder"], "Lib");

    Json uninstall = install_document();
    uninstall["operation"] = "uninstall";
    uninstall["files"] = Json::array();
    EXPECT_TRUE(MUST(authorization::verify(wrap(uninstall))).files.empty());

    auto registered = MUST(authorization::verify(wrap(register_document())));
    EXPECT_EQ(registered.manifest.registration, library_record());

    // A request built by the application passes its own check.
    Manifest built = authorization::registration_request(Operation::unregister_library, 3,
                                                         library_record(), "id");
    auto rebuilt = MUST(authorization::verify(authorization::envelope(built)));
    EXPECT_EQ(rebuilt.manifest.request, built.request);
    EXPECT_EQ(rebuilt.manifest.installation, "id");
    EXPECT_EQ(rebuilt.operation, Operation::unregister_library);
    EXPECT_EQ(rebuilt.completion_line(), "RX_ACTIVATION_OK:unregister:" + built.request + ":0");
    EXPECT_EQ(verified.completion_line(),
              "RX_ACTIVATION_OK:install:" + verified.manifest.request + ":1");
}

// The four words, exactly as they stand; no other text names an operation.
TEST(Authorization, OperationsAndTheirWords) {
    struct Case {
        Operation operation;
        const char* word;
        bool registration;
    } cases[] = {
        {Operation::install, "install", false},
        {Operation::uninstall, "uninstall", false},
        {Operation::register_library, "register", true},
        {Operation::unregister_library, "unregister", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(authorization::operation_word(c.operation), c.word);
        EXPECT_EQ(authorization::operation_named(c.word), c.operation);
        EXPECT_EQ(authorization::is_registration(c.operation), c.registration);
    }
    for (const char* other : {"Install", "install ", "", "repair", "register\n"})
        EXPECT_EQ(authorization::operation_named(other), std::nullopt) << other;
    EXPECT_EQ(authorization::completion_line(Operation::uninstall, "id", 64),
              "RX_ACTIVATION_OK:uninstall:id:64");
}

TEST(Authorization, VerifyRefusesWithTheFirstFailure) {
    auto changed = [](Json document, const std::function<void(Json&)>& change) {
        change(document);
        return wrap(document);
    };
    auto install = [&](const std::function<void(Json&)>& change) {
        return changed(install_document(), change);
    };
    auto registering = [&](const std::function<void(Json&)>& change) {
        return changed(register_document(), change);
    };
    std::string big(1'048'576, 'x');
    std::string many_objects = "{}";
    for (int i = 0; i < 70'000; ++i)
        many_objects += ",{}";
    std::string payload = encoding::base64_encode(json::dump(install_document()));
    struct Case {
        const char* label;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"no payload", R"({"other":1})", "missing field `payload`"},
        {"payload twice", R"({"payload":"","payload":""})", "duplicate field `payload`"},
        {"missing pad", "{\"payload\":\"" + payload.substr(0, payload.find('=')) + "\"}",
         "Invalid envelope encoding"},
        {"line break", "{\"payload\":\"" + payload.substr(0, 4) + "\\n" + payload.substr(4) + "\"}",
         "Invalid envelope encoding"},
        {"version 1", install([](Json& d) { d["version"] = 1; }), "Unsupported request"},
        {"version 3", install([](Json& d) { d["version"] = 3; }), "Unsupported request"},
        {"version text", install([](Json& d) { d["version"] = "2"; }),
         "invalid type for `version`: expected a whole number from 0 to 4294967295"},
        {"version 2.5", install([](Json& d) { d["version"] = 2.5; }),
         "invalid type for `version`: expected a whole number from 0 to 4294967295"},
        {"negative product", install([](Json& d) { d["product"] = -1; }),
         "invalid type for `product`: expected a whole number from 0 to 4294967295"},
        {"operation case", install([](Json& d) { d["operation"] = "Install"; }),
         "Unsupported request"},
        {"install without files", install([](Json& d) { d["files"] = Json::array(); }),
         "Unsupported request"},
        {"65 files", install([](Json& d) {
             for (int i = 0; i < 64; ++i)
                 d["files"].push_back(file_entry("/Library/x" + std::to_string(i), "a"));
         }),
         "Unsupported request"},
        {"no identifier", install([](Json& d) { d.erase("request"); }), "missing field `request`"},
        {"register with a file",
         registering([](Json& d) { d["files"].push_back(file_entry("/Library/x", "a")); }),
         "Unexpected registration files"},
        {"register without record", registering([](Json& d) { d["registration"] = nullptr; }),
         "Registration metadata missing"},
        {"register with a bad record",
         registering([](Json& d) { d["registration"]["hu"] = "other"; }),
         "Metadados inconsistentes com o NICNT"},
        {"register with ..",
         registering([](Json& d) { d["registration"]["library"] = "/Users/../Lib"; }),
         "Invalid registration path"},
        {"register with a stale hfs",
         registering([](Json& d) { d["registration"]["hfs"] = "Macintosh HD:Lib"; }),
         "Invalid registration path"},
        {"install with a record",
         install([](Json& d) { d["registration"] = registration::to_json(library_record()); }),
         "Unexpected registration metadata"},
        {"empty data", install([](Json& d) { d["files"][0] = file_entry("/Library/x", ""); }),
         "Invalid configuration file"},
        {"largest file", install([&](Json& d) { d["files"][0] = file_entry("/Library/x", big); }),
         "ok"},
        {"file too large",
         install([&](Json& d) { d["files"][0] = file_entry("/Library/x", big + "x"); }),
         "Invalid configuration file"},
        {"data text too long",
         install([](Json& d) { d["files"][0]["data"] = std::string(1'400'001, 'A'); }),
         "Configuration file too large"},
        {"bad file encoding", install([](Json& d) { d["files"][0]["data"] = "abc"; }),
         "Invalid file encoding"},
        {"upper-case digest", install([](Json& d) {
             std::string digest = d["files"][0]["sha256"];
             for (char& c : digest)
                 c = static_cast<char>(std::toupper(c));
             d["files"][0]["sha256"] = digest;
         }),
         "Invalid configuration file"},
        {"path outside", install([](Json& d) { d["files"][0] = file_entry("/etc/x", "a"); }),
         "Invalid configuration file"},
        {"same path twice", install([](Json& d) { d["files"].push_back(d["files"][0]); }),
         "Invalid configuration file"},
        {"four largest files", install([&](Json& d) {
             d["files"] = Json::array();
             for (int i = 0; i < 4; ++i)
                 d["files"].push_back(file_entry("/Library/f" + std::to_string(i), big));
         }),
         "ok"},
        {"one byte over the total", install([&](Json& d) {
             d["files"] = Json::array();
             for (int i = 0; i < 4; ++i)
                 d["files"].push_back(file_entry("/Library/f" + std::to_string(i), big));
             d["files"].push_back(file_entry("/Library/g", "a"));
         }),
         "Configuration size limit"},
        {"not an object", wrap(Json::array()), "invalid type: expected a request object"},
        // Small values cost far more memory than their text: their number is bounded, far
        // above what the largest valid request holds.
        {"64 files and a catalogue entry", install([](Json& d) {
             for (int i = 1; i < 64; ++i)
                 d["files"].push_back(file_entry("/Library/x" + std::to_string(i), "a"));
             d["catalog"] = {{"folder", "Lib"}, {"tags", Json(std::vector<int>(1000, 1))}};
         }),
         "ok"},
        {"an envelope of many small values", "[" + many_objects + "]",
         "more values than the limit allows"},
        {"a document of many small values",
         json::dump(Json{{"payload", encoding::base64_encode("[" + many_objects + "]")}}),
         "more values than the limit allows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(error_of(c.text), c.error);
    }
}

TEST(Authorization, SizeLimitComesBeforeParsing) {
    std::string text = wrap(install_document());
    text.resize(authorization::request_limit - 1, ' ');
    EXPECT_EQ(error_of(text), "ok");
    text.push_back(' ');
    EXPECT_EQ(error_of(text), "Request too large");
}
