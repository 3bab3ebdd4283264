// The signed exchange against the development service: envelopes, the reply table, the
// automatic restore of a lost sign-in, and the transport settings.
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "desktop/src/central/client.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
using vantoria_desktop::central::Client;
using vantoria_desktop::central::connection_message;
using vantoria_desktop::platform::keychain::MemoryKeychain;
using vantoria_devservice::DevService;
using vantoria_devservice::Fault;
using Kind = vantoria_core::Error::Kind;

// Runs a real Client against a DevService object over local TLS and judges both ends: the document
// or error the client returns, and the log of requests the service received. A test usually
// adjusts the settings, opens a client from them, scripts the next replies as Fault objects, and
// then calls exchange or action. Changes to the settings must come before the open, and the log
// must be cleared before requests are counted. Together the tests cover signing, the judging and
// size limits of replies, the restore of a lost sign-in, which failures count as refusals, and the
// transport.
constexpr const char* invalid_reply = "Resposta inválida do servidor";

// Each test gets a new fixture, so the data folder, keychain, service and log start afresh.
// Clients are locals of the tests and are therefore gone before the service they talk to.
struct ExchangeTest : testing::Test {
    vantoria_test::TempDir temp;
    // Shared with every client the fixture opens, so a later client can find the sign-in an
    // earlier one saved, and a test can make the store fail under a running client.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    DevService service{vantoria_devservice::seeded()};
    // Must stay declared after service and keychain: members are initialized in order of
    // declaration, and this one is built from both.
    vantoria_desktop::central::Settings settings =
        vantoria_devservice::client_settings(service, keychain);

    // Repeated calls use the same data folder and keychain, which makes the new client the same
    // device as the one before.
    Client open() { return MUST(Client::open(temp / "data", settings)); }
    // Leaves the fault's op unset, so it meets whichever request comes next. Callers set op when
    // other requests must get their normal answers in between.
    static Fault reply(int status, std::string body, std::string type = "application/json") {
        Fault fault;
        fault.status = status;
        fault.body = std::move(body);
        fault.content_type = std::move(type);
        return fault;
    }
    // With remember set, the sign-in is also saved and can be restored later; without it, nothing
    // is there to restore. The ASSERT ends just this helper on failure, not the calling test.
    void sign_in(Client& client, bool remember) {
        MUST(client.action(
            "login",
            {{"email", "ana@example.com"}, {"password", "senha-ana"}, {"remember", remember}}));
        ASSERT_EQ(client.account_id(), vantoria_devservice::ana_id);
    }
    // Gives the operations in the order the service received them, which makes an automatic
    // restore or repeat visible as a sequence.
    std::vector<std::string> ops() const {
        std::vector<std::string> names;
        for (const auto& entry : service.log())
            names.push_back(entry.op);
        return names;
    }
};

// Arrays nested `depth` levels deep around a number.
std::string nested(size_t depth) {
    // nested(2) is "[[1]]", so the depth counts the arrays and not the number inside them.
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// Compares names exactly, case included, and returns the first match. An absent field gives an
// empty string, so a comparison with "" cannot tell absent from empty.
std::string header(const vantoria_devservice::LogEntry& entry, const std::string& name) {
    for (const auto& [key, value] : entry.headers)
        if (key == name) return value;
    return {};
}

TEST_F(ExchangeTest, SignsCanonicalBodiesThatTheServiceAccepts) {
    Client client = open();
    // The caller's machine value "x" must not reach the service: the body checked below carries
    // the identifier from the settings instead. The keys are also given out of order here and must
    // arrive sorted, without white space.
    MUST(client.exchange({{"op", "cancel"}, {"language", "pt"}, {"machine", "x"}}, true));
    MUST(client.exchange({{"op", "cancel"}}, true));
    auto log = service.log();
    ASSERT_EQ(log.size(), 2u);
    // The service records why it turned a request away; an empty rejection means that it accepted
    // the signed envelope.
    for (const auto& entry : log)
        EXPECT_EQ(entry.rejection, "") << entry.body;
    EXPECT_EQ(log[0].body, std::string(R"({"language":"pt","machine":")") +
                               vantoria_devservice::test_machine + R"(","op":"cancel"})");
    EXPECT_EQ(header(log[0], "X-VT-Key"), client.public_key());
    EXPECT_EQ(header(log[1], "X-VT-Key"), client.public_key());
    EXPECT_EQ(header(log[0], "User-Agent"), "Vantoria/0.9");
    EXPECT_EQ(header(log[0], "X-VT-Nonce").size(), 64u);
    EXPECT_NE(header(log[0], "X-VT-Nonce"), header(log[1], "X-VT-Nonce"));
    EXPECT_NE(header(log[0], "X-VT-Proof"), header(log[1], "X-VT-Proof"));
    EXPECT_EQ(header(log[0], "X-VT-Proof").size(), 344u);
    EXPECT_EQ(header(log[0], "Location"), "");
    // HTTP libraries often add an Accept field on their own; the client must send none.
    EXPECT_EQ(header(log[0], "Accept"), "");
}

TEST_F(ExchangeTest, JudgesEveryKindOfReply) {
    struct Case {
        const char* name;
        Fault fault;
        Json body;
        std::optional<Json> document;  // success with this document
        std::string error;             // else this failure
        Kind kind = Kind::message;     // of this kind
    };
    Json plain = {{"op", "resend"}};
    // Asking for binary encoding is what makes an octet-stream reply acceptable. The same kind of
    // reply to the plain request is an error, as one of the rows shows.
    Json chunk = {{"op", "chunk"}, {"encoding", "binary"}};
    auto binary = [](std::vector<std::pair<std::string, std::string>> headers, std::string body) {
        Fault fault = reply(200, std::move(body), "application/octet-stream");
        fault.headers = std::move(headers);
        return fault;
    };
    // The two redirects differ in their bodies: plain text is no valid reply, while a JSON error
    // is treated as a refusal with its text. Neither Location may be requested, which the log size
    // at the end of the loop proves.
    Fault redirect = reply(302, "moved");
    redirect.headers = {{"Location", "/vantoria/client"}};
    Fault redirect_json = reply(302, R"({"error":"Moved"})");
    redirect_json.headers = {{"Location", "/elsewhere"}};
    Fault cut = reply(200, R"({"result":)");
    // Announces 100 bytes but sends 10, so the connection ends inside the body. That must count as
    // a transport failure and not as bad JSON.
    cut.declared_length = 100;
    // Replies that stall until the client's time-out has ended the exchange.
    Fault slow_head = reply(200, "{}");
    // The service holds the reply back until this event is set, which the loop does once the
    // exchange has returned.
    slow_head.head_released = std::make_shared<vantoria_test::Event>();
    Fault slow_body = reply(200, R"({"result":"slow"})");
    slow_body.body_released = std::make_shared<vantoria_test::Event>();
    // A 200 reply succeeds even with an "error" member, while 403 and 404 become refusals, with a
    // default text where the error is missing, not a string or blank; a no-break space counts as
    // blank. The content type matters for a 500: an HTML page is a transport failure, but too
    // deeply nested JSON is malformed. Offsets fill the unsigned 64-bit range:
    // 18446744073709551615 is kept, one more is refused. Two differing lengths invalidate a block
    // in either spelling.
    const Case cases[] = {
        {"200 with error", reply(200, R"({"error":"x"})"), plain, Json{{"error", "x"}}, ""},
        {"trailing space", reply(200, "{\"a\":1} \n"), plain, Json{{"a", 1}}, ""},
        {"trailing data", reply(200, R"({"a":1} x)"), plain, std::nullopt, invalid_reply,
         Kind::malformed},
        {"500 html", reply(500, "<html>oops</html>", "text/html"), plain, std::nullopt,
         connection_message, Kind::transport},
        {"a gateway's 502 page", reply(502, "<html>Bad Gateway</html>", "text/html"), plain,
         std::nullopt, connection_message, Kind::transport},
        {"403 text", reply(403, R"({"error":"Proibido"})"), plain, std::nullopt, "Proibido",
         Kind::refused},
        {"403 number", reply(403, R"({"error":5})"), plain, std::nullopt, "Operação não autorizada",
         Kind::refused},
        {"404 no error", reply(404, "{}"), plain, std::nullopt, "Operação não autorizada",
         Kind::refused},
        {"403 empty text", reply(403, R"({"error":""})"), plain, std::nullopt,
         "Operação não autorizada", Kind::refused},
        {"403 blank text", reply(403, "{\"error\":\" \\t\\n\u00a0\"}"), plain, std::nullopt,
         "Operação não autorizada", Kind::refused},
        {"302 text", redirect, plain, std::nullopt, invalid_reply, Kind::malformed},
        {"302 json", redirect_json, plain, std::nullopt, "Moved", Kind::refused},
        {"cut body", cut, plain, std::nullopt, connection_message, Kind::transport},
        {"bad json", reply(200, "{nope"), plain, std::nullopt, invalid_reply, Kind::malformed},
        {"64 levels", reply(200, nested(64)), plain, Json::parse(nested(64)), ""},
        {"65 levels", reply(200, nested(65)), plain, std::nullopt, invalid_reply, Kind::malformed},
        {"100000 levels, status 500", reply(500, nested(100'000)), plain, std::nullopt,
         invalid_reply, Kind::malformed},
        {"a key twice", reply(200, R"({"a":1,"a":2})"), plain, std::nullopt, invalid_reply,
         Kind::malformed},
        {"octet-stream to json op", binary({{"X-VT-Offset", "0"}}, "ab"), plain, std::nullopt,
         "Resposta inesperada do servidor"},
        {"octet-stream with parameters", reply(200, "{}", "application/octet-stream; x=1"), chunk,
         Json::object(), ""},
        {"offset 12", binary({{"X-VT-Offset", "12"}}, "abc"), chunk, Json{{"offset", 12}}, ""},
        {"offset missing", binary({}, "abc"), chunk, std::nullopt, "Trecho inválido"},
        {"offset empty", binary({{"X-VT-Offset", ""}}, "abc"), chunk, std::nullopt,
         "Trecho inválido"},
        {"offset negative", binary({{"X-VT-Offset", "-1"}}, "a"), chunk, std::nullopt,
         "Trecho inválido"},
        {"offset letters", binary({{"X-VT-Offset", "12a"}}, "a"), chunk, std::nullopt,
         "Trecho inválido"},
        {"offset too large", binary({{"X-VT-Offset", "18446744073709551616"}}, "a"), chunk,
         std::nullopt, "Trecho inválido"},
        {"offset largest", binary({{"X-VT-Offset", "18446744073709551615"}}, "a"), chunk,
         Json{{"offset", 18446744073709551615ull}}, ""},
        {"stall before head", slow_head, plain, std::nullopt, connection_message, Kind::transport},
        {"stall in body", slow_body, plain, std::nullopt, connection_message, Kind::transport},
        {"a block with two lengths",
         binary({{"X-VT-Offset", "0"}, {"Content-Length", "3"}, {"Content-Length", "2"}}, "abc"),
         chunk, std::nullopt, "Trecho inválido", Kind::malformed},
        {"a block with one length of two values",
         binary({{"X-VT-Offset", "0"}, {"Content-Length", "3, 2"}}, "abc"), chunk, std::nullopt,
         "Trecho inválido", Kind::malformed},
        // The offset only in a trailer of the chunked body: a trailer is no field of the head.
        {"a block framed by a trailer",
         binary({{"Transfer-Encoding", "chunked"}, {"Trailer", "X-VT-Offset"}},
                "3\r\nabc\r\n0\r\nX-VT-Offset: 0\r\n\r\n"),
         chunk, std::nullopt, "Trecho inválido"},
    };
    // Far above a healthy reply on a loaded machine, which the stalled ones wait out.
    settings.api_timeout = std::chrono::seconds(5);
    // One client serves all rows, so a bad reply or a time-out must also leave it fit for the next
    // exchange.
    Client client = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear_log();
        service.script(c.fault);
        auto result = client.exchange(c.body, true);
        // Copies of a Fault share the event through its pointer, so setting it through the table's
        // copy also frees the scripted one.
        for (const auto& released : {c.fault.head_released, c.fault.body_released})
            if (released) released->set();
        // Every row is judged, whatever an earlier one did.
        if (c.document && result) {
            EXPECT_EQ(result->document, *c.document);
        } else if (!c.document && !result) {
            EXPECT_EQ(result.error().text(), c.error);
            EXPECT_EQ(result.error().kind(), c.kind);
        } else {
            ADD_FAILURE() << (result ? result->document.dump() : result.error().text());
        }
        // Nothing is followed or retried.
        EXPECT_EQ(service.log().size(), 1u);
    }
}

TEST_F(ExchangeTest, CapsBlocksAndDocuments) {
    // Large bodies over TLS on a busy machine: no time-out may interfere here.
    settings.api_timeout = std::chrono::minutes(5);
    Client client = open();
    Json chunk = {{"op", "chunk"}, {"encoding", "binary"}};
    // The limit for a block is 8 MiB, 8 * 1,048,576 = 8,388,608 bytes. The exact limit must pass
    // and one byte more must fail.
    for (size_t size : {size_t{8'388'608}, size_t{8'388'609}}) {
        SCOPED_TRACE(size);
        Fault fault = reply(200, std::string(size, 'b'), "application/octet-stream");
        fault.headers = {{"X-VT-Offset", "0"}};
        service.script(fault);
        auto result = client.exchange(chunk, true);
        if (size == 8'388'608) {
            ASSERT_TRUE(result) << result.error().text();
            ASSERT_TRUE(result->block);
            // The full size shows that a block at the limit arrives whole and is not cut to fit.
            EXPECT_EQ(result->block->size(), size);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), invalid_reply);
        }
    }
    // Documents have a limit of their own, 48 MiB or 48 * 1,048,576 = 50,331,648 bytes, tried
    // again at the limit and one byte above it.
    for (size_t size : {size_t{50'331'648}, size_t{50'331'649}}) {
        SCOPED_TRACE(size);
        // White space after the document counts towards the cap (and parses quickly).
        std::string body = R"({"a":1})" + std::string(size - 7, ' ');
        // The document is 7 bytes long, so size - 7 spaces bring the body to exactly size bytes.
        service.script(reply(200, body));
        auto result = client.exchange({{"op", "resend"}}, true);
        EXPECT_EQ(bool(result), size == 50'331'648);
        if (!result) {
            EXPECT_EQ(result.error().text(), invalid_reply);
        }
    }
}

// A sign-in reply whose "result" nests 100,000 levels is refused as a whole; the account state
// stays as it was.
TEST_F(ExchangeTest, ADeeplyNestedAccountReplyIsRefused) {
    Client client = open();
    // Gives the client an account that the bad reply could overwrite.
    sign_in(client, false);
    // The account member comes first and is well formed. A client that took it over before judging
    // the rest would change its account to "x", which the last check would reveal.
    std::string deep = R"({"account":{"id":"x"},"result":)" + nested(100'000) + "}";
    Fault fault = reply(200, deep);
    fault.op = "login";
    service.script(fault);
    auto result = client.action(
        "login", {{"email", "ana@example.com"}, {"password", "senha-ana"}, {"remember", false}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), invalid_reply);
    EXPECT_EQ(client.account_id(), vantoria_devservice::ana_id);
}

// A reply holds at most the values its request may bring back: an account's worth for account
// operations and calls, a handful for a block or the manifest's envelope. The hostile reply of
// empty arrays, within the byte cap, is refused at its first value beyond the count.
TEST_F(ExchangeTest, CountsTheValuesOfEachReply) {
    using vantoria_desktop::central::max_account_values;
    using vantoria_desktop::central::max_envelope_values;
    Client client = open();
    // {"a":[[],[],...]}: the object, its member and `arrays` arrays.
    auto empty_arrays = [](size_t values) {
        std::string text = R"({"a":[)";
        // The outer object and the array under "a" count as two values, hence the + 2:
        // empty_arrays(4) gives {"a":[[],[]]}, whose loop adds two arrays.
        for (size_t i = 0; i + 2 < values; ++i)
            text += i == 0 ? "[]" : ",[]";
        return text + "]}";
    };
    struct Case {
        Json request;
        size_t values;
    };
    // The op of the request selects the limit, so a reply that is fine for a login can be too
    // large for a manifest or chunk request.
    const Case cases[] = {
        {{{"op", "login"}, {"email", "ana@example.com"}}, max_account_values},
        {{{"op", "api"}, {"path", "session"}}, max_account_values},
        {{{"op", "manifest"}, {"product", 101}}, max_envelope_values},
        {{{"op", "chunk"}, {"encoding", "binary"}}, max_envelope_values},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.dump());
        service.script(reply(200, empty_arrays(c.values)));
        auto within = client.exchange(c.request, true);
        ASSERT_TRUE(within) << within.error().text();
        EXPECT_EQ((*within).document["a"].size(), c.values - 2);
        // Exactly one value more than the reply just accepted, so the count is the sole reason for
        // the refusal.
        service.script(reply(200, empty_arrays(c.values + 1)));
        auto beyond = client.exchange(c.request, true);
        ASSERT_FALSE(beyond);
        EXPECT_EQ(beyond.error().text(), invalid_reply);
    }
    // Comes to 45,000,001 bytes: 14,999,998 inner arrays at 3 bytes each, plus 7 for the rest.
    std::string hostile = empty_arrays(15'000'000);
    // Makes sure that the refusal below comes from the number of values and not from the byte
    // limit.
    ASSERT_LT(hostile.size(), vantoria_desktop::central::max_json_bytes);
    service.script(reply(200, hostile));
    EXPECT_EQ(client.exchange({{"op", "login"}}, true).error().text(), invalid_reply);
}

TEST_F(ExchangeTest, FailsBeforeSendingWithoutTheHardwareIdentifier) {
    // Replaces the source of the identifier before the client is opened. Opening still succeeds;
    // the failure appears at the first exchange, with the source's own text.
    settings.machine = [] { return vantoria_core::Result<std::string>(std::unexpected("sem id")); };
    Client client = open();
    auto result = client.exchange({{"op", "resend"}}, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "sem id");
    EXPECT_TRUE(service.log().empty());
}

// The service says its refusals in words; the client acts on the code those words map to, and
// words it does not know exactly (another sentence, a blank added) name no refusal.
TEST(Refusals, TheServicesWordsMapToTheCodesTheClientActsOn) {
    namespace refusal = vantoria_desktop::central::refusal;
    // Unknown words still become a refusal and keep their text unchanged, trailing blank included;
    // just the code stays empty. A document without an error gets the default text and no code
    // either.
    const struct {
        Json document;
        std::string text, code;
    } cases[] = {
        {{{"error", "Faça login primeiro."}}, "Faça login primeiro.", refusal::sign_in_first},
        {{{"error", "E-mail ou senha incorretos."}},
         "E-mail ou senha incorretos.",
         refusal::wrong_sign_in},
        {{{"error", "Requisição inválida ou origem indisponível."}},
         "Requisição inválida ou origem indisponível.",
         refusal::invalid_request},
        {{{"error", "Faça login primeiro. "}}, "Faça login primeiro. ", ""},
        {{{"error", "Senha incorreta."}}, "Senha incorreta.", ""},
        {Json::object(), "Operação não autorizada", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document.dump());
        const vantoria_core::Error refused = vantoria_desktop::central::refusal_in(c.document);
        EXPECT_EQ(refused.kind(), Kind::refused);
        EXPECT_EQ(refused.text(), c.text);
        EXPECT_EQ(refused.code(), c.code);
    }
}

TEST_F(ExchangeTest, RestoresALostSignInOnce) {
    Client client = open();
    sign_in(client, true);
    Json session_call = {{"op", "api"}, {"path", "session"}, {"fields", nullptr}};

    // Saved sign-in valid: the request, the restore and the same request again.
    service.clear_log();
    // The service drops its live sign-ins but still honours the saved one, so the next request is
    // refused and the restore can succeed.
    service.forget_sign_ins();
    auto restored = client.exchange(session_call, true);
    ASSERT_TRUE(restored) << restored.error().text();
    EXPECT_TRUE(restored->document.contains("catalog"));
    EXPECT_EQ(ops(), (std::vector<std::string>{"api", "restore", "api"}));
    auto log = service.log();
    // The repeat carries the same body but must be signed anew, because the service rejects a
    // nonce it has seen before.
    EXPECT_EQ(log[0].body, log[2].body);
    EXPECT_NE(header(log[0], "X-VT-Nonce"), header(log[2], "X-VT-Nonce"));
    // The restore is the client's own request and does not carry a language.
    EXPECT_EQ(Json::parse(log[1].body).count("language"), 0u);

    // The repeated request refused again: no second restore.
    service.clear_log();
    Fault lost = reply(401, R"({"error":"Faça login primeiro."})");
    // Limiting the fault to "api" lets the restore between the two refused requests get its real
    // answer; times covers both the first request and its repeat.
    lost.op = "api";
    lost.times = 2;
    service.script(lost);
    auto again = client.exchange(session_call, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "Faça login primeiro.");
    EXPECT_EQ(ops(), (std::vector<std::string>{"api", "restore", "api"}));

    // A restore request itself is never restored.
    service.clear_log();
    Fault restore_lost = reply(401, R"({"error":"Faça login primeiro."})");
    restore_lost.op = "restore";
    service.script(restore_lost);
    auto nested = client.exchange({{"op", "restore"}, {"saved", Json::object()}}, true);
    ASSERT_FALSE(nested);
    EXPECT_EQ(ops(), std::vector<std::string>{"restore"});

    // A restore reply without an account object.
    service.clear_log();
    service.forget_sign_ins();
    // The restore answers 200 but names no account, so it counts as failed: the request is not
    // repeated and the caller gets the first refusal's text.
    Fault empty_restore = reply(200, "{}");
    empty_restore.op = "restore";
    service.script(empty_restore);
    auto unrestored = client.exchange(session_call, true);
    ASSERT_FALSE(unrestored);
    EXPECT_EQ(unrestored.error().text(), "Faça login primeiro.");
    EXPECT_EQ(ops(), (std::vector<std::string>{"api", "restore"}));

    // The restore refused: its own text.
    service.clear_log();
    // The service has not known the sign-in since the previous step, whose restore came to
    // nothing, so the request is refused without another forget_sign_ins. This time the saved
    // sign-in is expired too.
    service.expire_saved_sign_ins();
    auto refused = client.exchange(session_call, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Sessão expirada. Faça login novamente.");
    EXPECT_EQ(ops(), (std::vector<std::string>{"api", "restore"}));

    // 200 with that text is a success, without a restore.
    service.clear_log();
    // The status is judged before the words: the same sentence that starts a restore with 401 is
    // plain data with 200.
    service.script(reply(200, R"({"error":"Faça login primeiro."})"));
    auto ok = client.exchange(session_call, true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ops(), std::vector<std::string>{"api"});
}

// The session request of a signed-in client, met by what the way to the service or a busy
// service does to it. Only the service's refusal of the session is a refusal (the one kind that
// signs the account out); after every other row the client is still signed in, its sign-in still
// saved and still accepted, and no nonce was sent twice.
TEST_F(ExchangeTest, OnlyTheServicesRefusalOfTheSessionIsARefusal) {
    using vantoria_devservice::busy;
    using vantoria_devservice::dropped_before_reply;
    using vantoria_devservice::throttled;
    constexpr const char* unavailable =
        "O servidor central está indisponível no momento. Tente novamente em instantes.";
    // Ties the scripted answer to the session request.
    auto answer = [](int status, std::string body) {
        Fault fault = reply(status, std::move(body));
        fault.op = "api";
        return fault;
    };
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        bool fresh_client;         // the request opens the client's first connection
        std::optional<Kind> kind;  // none: the request succeeds
        std::string error;
        size_t sent;  // session requests the service saw
    };
    // After a cut on a kept connection the request is sent once more; on a fresh connection, or
    // after a second cut, the failure is reported. An envelope refusal that answers a resend
    // counts as a transport failure, since the first copy had already been taken. The same words
    // without a cut are a refusal. A 503 or 504 without an error text gets the general message.
    const Case cases[] = {
        {"taken, then dropped before the reply, on a kept connection",
         {dropped_before_reply("api")},
         false,
         std::nullopt,
         "",
         2},
        {"taken, then dropped before the reply, on a fresh connection",
         {dropped_before_reply("api")},
         true,
         Kind::transport,
         connection_message,
         1},
        {"dropped again after the resend",
         {dropped_before_reply("api"), dropped_before_reply("api")},
         false,
         Kind::transport,
         connection_message,
         2},
        {"the resend's envelope refused after the cut",
         {dropped_before_reply("api"),
          answer(401, R"({"error":"Requisição inválida ou origem indisponível."})")},
         false,
         Kind::transport,
         connection_message,
         2},
        {"busy",
         {busy("api")},
         false,
         Kind::transport,
         "Servidor ocupado. Tente novamente em instantes.",
         1},
        {"throttled",
         {throttled("api")},
         false,
         Kind::transport,
         "Muitas tentativas. Aguarde um minuto.",
         1},
        {"unavailable without words", {answer(503, "{}")}, false, Kind::transport, unavailable, 1},
        {"down for maintenance",
         {answer(503, R"({"status":"maintenance"})")},
         false,
         Kind::transport,
         unavailable,
         1},
        {"a front's JSON timeout",
         {answer(504, R"({"message":"timeout"})")},
         false,
         Kind::transport,
         unavailable,
         1},
        {"the envelope refused without a cut",
         {answer(401, R"({"error":"Requisição inválida ou origem indisponível."})")},
         false,
         Kind::refused,
         "Requisição inválida ou origem indisponível.",
         1},
        {"the session refused",
         {answer(401, R"({"error":"Sessão expirada. Faça login novamente."})")},
         false,
         Kind::refused,
         "Sessão expirada. Faça login novamente.",
         1},
    };
    const Json session_call = {{"op", "api"}, {"path", "session"}, {"fields", nullptr}};
    {
        // Saves a sign-in and lets this client go; each row then opens its own client and restores
        // from what was saved.
        Client first = open();
        sign_in(first, true);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client = open();
        // Besides signing in, this leaves an open connection behind, which the rows for a kept
        // connection rely on.
        MUST(client.restore());
        // The same device on a client that has no connection yet.
        std::optional<Client> fresh;
        if (c.fresh_client) fresh.emplace(open());
        Client& sender = fresh ? *fresh : client;
        // Cleared after the restore, so the log holds nothing but the session requests of this
        // row.
        service.clear_log();
        for (const Fault& fault : c.faults)
            service.script(fault);
        // Uses the fresh client where the row asks for one; the checks on the account further down
        // still look at the restored client.
        auto result = sender.exchange(session_call, false);
        if (!c.kind) {
            EXPECT_TRUE(result) << result.error().text();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), *c.kind);
            EXPECT_EQ(result.error().text(), c.error);
        }
        auto log = service.log();
        EXPECT_EQ(log.size(), c.sent);
        std::set<std::string> nonces;
        for (const auto& entry : log) {
            EXPECT_NE(entry.rejection, "nonce reused");
            nonces.insert(header(entry, "X-VT-Nonce"));
        }
        // A set drops repeated values, so equal sizes mean that each request, the resend included,
        // had its own nonce.
        EXPECT_EQ(nonces.size(), log.size());
        // Still signed in, the sign-in still saved, and the service still takes the session.
        EXPECT_TRUE(client.account());
        EXPECT_TRUE(MUST(client.session().load()));
        // No scripted fault is left by now, so this request gets the service's real answer and
        // fails the test if the session was lost.
        MUST(client.exchange(session_call, false));
    }
}

TEST_F(ExchangeTest, DoesNotRestoreWithoutASavedSignInOrWhenTheStoreFails) {
    Client client = open();
    // Signed in without remember: the client has an account, but the store holds nothing to
    // restore from.
    sign_in(client, false);
    Json session_call = {{"op", "api"}, {"path", "session"}, {"fields", nullptr}};
    service.clear_log();
    service.forget_sign_ins();
    auto nothing_saved = client.exchange(session_call, true);
    ASSERT_FALSE(nothing_saved);
    EXPECT_EQ(nothing_saved.error().text(), "Faça login primeiro.");
    // With nothing saved, no restore is sent and the service's refusal goes to the caller
    // unchanged.
    EXPECT_EQ(ops(), std::vector<std::string>{"api"});

    // Reading the saved sign-in now fails, which must not pass for having none: the caller gets
    // the store's message in place of the service's refusal.
    keychain->fail(MemoryKeychain::Operation::read,
                   {"com.quellhaven.vantoria", temp / "data/central-session"}, "locked");
    auto store_failed = client.exchange(session_call, true);
    ASSERT_FALSE(store_failed);
    EXPECT_EQ(store_failed.error().text(),
              "Não foi possível acessar o armazenamento seguro de sessão.");
}

// A request that sets out while its job stands paused is held as it connects; the pause, which
// outlasts the time-out, is not transfer time, and the request runs on once the job does.
TEST_F(ExchangeTest, APauseThatHoldsARequestAsItConnectsIsNotCountedTowardsTheTimeOut) {
    using namespace std::chrono_literals;
    settings.api_timeout = 3s;  // far above one healthy request on a loaded machine
    Client client = open();     // no connection made yet
    vantoria_core::pipeline::Control control;
    control.pause();
    std::thread resume([&] {
        // The pause lasts 4 seconds against a time-out of 3, so the exchange would fail if the
        // pause were counted.
        std::this_thread::sleep_for(settings.api_timeout + 1s);
        control.resume();
    });
    // The lambda limits the observer's life to this one exchange; it ends before the thread is
    // joined and the result is checked.
    auto result = [&] {
        vantoria_desktop::central::ObservedTransfers observed(client, control);
        return client.exchange({{"op", "cancel"}}, true);
    }();
    // Must come before the ASSERT: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    resume.join();
    ASSERT_TRUE(result) << result.error();
    // The held request went out once; the pause did not lead to a resend.
    EXPECT_EQ(service.log().size(), 1u);
}

TEST_F(ExchangeTest, IgnoresProxyVariables) {
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
    // Points the variables at port 9 on this machine, so a client that obeyed one would not reach
    // the service directly.
    for (const char* name : names)
        setenv(name, "http://127.0.0.1:9", 1);
    // An exemption list from the environment could cover the local address and hide that a proxy
    // variable was obeyed.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    Client client = open();
    auto result = client.exchange({{"op", "cancel"}}, true);
    // Cleared before the ASSERT, so that a failure does not leave the variables set for later
    // tests in this process.
    for (const char* name : names)
        unsetenv(name);
    ASSERT_TRUE(result) << result.error().text();
}

TEST_F(ExchangeTest, TrustsOnlyTheGivenRootsAndTheRightHost) {
    {
        auto built_in = settings;
        // Only the roots change; address and keychain stay those that work elsewhere, so the
        // failure is down to trust in the certificate.
        built_in.ca_roots = vantoria_desktop::central::build_settings().ca_roots;
        // With an empty list the exchange could fail without showing anything about the built-in
        // roots.
        ASSERT_FALSE(built_in.ca_roots.empty());
        Client client = MUST(Client::open(temp / "data", built_in));
        auto result = client.exchange({{"op", "cancel"}}, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), connection_message);
    }
    {
        vantoria_devservice::Options options;
        // The certificate names another host than the one the client connects to, so the host
        // check has to stop the connection.
        options.certificate_host = "wrong.example";
        DevService wrong_host(options);
        auto other = vantoria_devservice::client_settings(wrong_host, keychain);
        Client client = MUST(Client::open(temp / "data", other));
        auto result = client.exchange({{"op", "cancel"}}, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), connection_message);
        // The empty log shows that the connection failed before any request reached the service.
        EXPECT_TRUE(wrong_host.log().empty());
    }
    {
        auto closed = settings;
        // An address the service does not listen on: a failed connection gives the same message as
        // a failed certificate check.
        closed.base_url = "https://127.0.0.1:9/vantoria";
        Client client = MUST(Client::open(temp / "data", closed));
        auto result = client.exchange({{"op", "cancel"}}, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), connection_message);
    }
}

}  // namespace
