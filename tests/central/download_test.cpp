// Library downloads against the development service: the manifest checks, the three block
// forms, resuming, integrity, retries and the clean-up of an abandoned download.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "core/src/digest/digest.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/encoding/hex.hpp"
#include "core/src/pipeline/control.hpp"
#include "core/src/pipeline/progress.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/central/entries.hpp"
#include "desktop/src/download_metrics/download_metrics.hpp"
#include "tests/central/http2_front.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_desktop::central;
using vantoria_core::json::Json;
using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::Progress;
using vantoria_desktop::platform::keychain::MemoryKeychain;
using vantoria_devservice::DevService;
using vantoria_devservice::Fault;
using vantoria_devservice::LogEntry;

constexpr uint32_t product = 101;
constexpr const char* installation = "3c0d6f2a-9e41-4b7a-8d55-0f6e1c2b3a49";
constexpr uint64_t big_size = 20 * 1024 * 1024 + 100;

Json library(const std::string& form) {
    Json value = Json::parse(R"({"product": 101, "folder": "Cordas", "id": "m-101-1",
        "releases": {"instruments": "I1", "samples": "S1"},
        "files": [{"path": "Instruments/Violino.nki", "size": 3000, "seed": 1},
                  {"path": "Samples/big.ncw", "size": 20971620, "seed": 2},
                  {"path": "Samples/empty.ncw", "size": 0, "seed": 3}]})");
    value["form"] = form;
    return value;
}

std::string expected(uint64_t seed, uint64_t size) {
    return vantoria_devservice::file_bytes(seed, 0, size);
}

struct DownloadTest : testing::Test {
    vantoria_test::TempDir temp;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<const vantoria_devservice::TestPki> pki =
        std::make_shared<vantoria_devservice::TestPki>();
    DevService service{seeded_with("binary")};
    vantoria_desktop::central::Settings settings =
        vantoria_devservice::client_settings(service, keychain);
    std::optional<Client> client;
    std::string target = temp / "Libraries/Cordas";
    std::vector<vantoria_core::pipeline::Progress> records;

    vantoria_devservice::Options seeded_with(const std::string& form) const {
        auto options = vantoria_devservice::seeded();
        options.pki = pki;
        options.seed["libraries"] = Json::array();
        options.seed["libraries"].push_back(library(form));
        return options;
    }
    Client& open() {
        if (!client) client.emplace(MUST(Client::open(temp / "data", settings)));
        return *client;
    }
    vantoria_core::Result<std::string> download(
        const Control& control,
        std::function<void(const vantoria_core::pipeline::Progress&)> hook = {}) {
        return open().download_selected({.product = product,
                                         .installation = installation,
                                         .folder = "Cordas",
                                         .target = target},
                                        control, [&](vantoria_core::pipeline::Progress p) {
                                            records.push_back(p);
                                            if (hook) hook(p);
                                        });
    }
    vantoria_core::Result<std::string> update(const Control& control, const std::string& group,
                                              const std::string& backup,
                                              std::function<void(const Progress&)> hook = {}) {
        return open().download_selected({.product = product,
                                         .installation = installation,
                                         .folder = "Cordas",
                                         .target = target,
                                         .backup = backup,
                                         .group = group},
                                        control, [&](Progress p) {
                                            records.push_back(p);
                                            if (hook) hook(p);
                                        });
    }
    std::vector<uint64_t> chunk_offsets(uint64_t file) const {
        std::vector<uint64_t> offsets;
        for (const auto& entry : service.log()) {
            if (entry.op != "chunk") continue;
            Json body = Json::parse(entry.body);
            if (body["file"] == file) offsets.push_back(body["offset"].get<uint64_t>());
        }
        return offsets;
    }
    // Until the service has been asked for big.ncw's block at 8 MiB: its central request, or its
    // fetch from object storage.
    void wait_for_the_second_block(bool storage) const {
        EXPECT_TRUE(service.wait_for_request([storage](const LogEntry& entry) {
            if (storage) return entry.op == "storage" && entry.body.starts_with("bytes=8388608-");
            return entry.op == "chunk" && Json::parse(entry.body).value("offset", 0) == 8388608;
        }));
    }
    void expect_library() const {
        EXPECT_EQ(vantoria_test::read_file(target + "/Instruments/Violino.nki"), expected(1, 3000));
        EXPECT_EQ(vantoria_test::read_file(target + "/Samples/big.ncw"), expected(2, big_size));
        EXPECT_EQ(vantoria_test::read_file(target + "/Samples/empty.ncw"), "");
        EXPECT_EQ(vantoria_test::list_folder(target + "/Samples"),
                  (std::vector<std::string>{"big.ncw", "empty.ncw"}));
    }
    std::string partial_of(uint64_t seed, uint64_t size, const std::string& folder) const {
        std::string sha =
            vantoria_core::encoding::hex(vantoria_core::digest::sha256(expected(seed, size)));
        return target + "/" + folder + "/" + partial_name(product, sha);
    }
};

TEST_F(DownloadTest, DownloadsEveryFormAndWritesTheRecords) {
    for (const char* form : {"binary", "inline", "storage"}) {
        SCOPED_TRACE(form);
        std::filesystem::remove_all(temp / "Libraries");
        service.publish(library(form));
        service.clear_log();
        Control control;
        EXPECT_EQ(MUST(download(control)), target);
        expect_library();
        EXPECT_EQ(chunk_offsets(1), (std::vector<uint64_t>{0, 8388608, 16777216}));
        if (std::string(form) == "storage") {
            size_t fetched = 0;
            for (const auto& entry : service.log())
                fetched += entry.op == "storage";
            EXPECT_EQ(fetched, 4u);
        }
    }
    Json receipt = Json::parse(vantoria_test::read_file(open().receipt(product)));
    EXPECT_EQ(receipt["target"], target);
    EXPECT_EQ(receipt["scope"], nullptr);
    EXPECT_EQ(receipt["files"].size(), 3u);
    EXPECT_EQ(receipt["files"][1]["created"], true);
    EXPECT_EQ(receipt["release"]["releases"]["samples"], "S1");
    EXPECT_TRUE(std::filesystem::exists(temp / "data/download-cache/101/download-manifest.json"));
    EXPECT_EQ(records.back().phase, "verify-cache");
    bool saw_download = false;
    for (const auto& record : records) {
        EXPECT_LE(record.percent, 85.0);
        saw_download |= record.phase == "download";
    }
    EXPECT_TRUE(saw_download);

    MUST(open().complete_download(product));
    EXPECT_EQ(vantoria_test::read_file(temp / "data/installed-release-101.json"),
              vantoria_core::json::dump(receipt["release"]));
    EXPECT_FALSE(std::filesystem::exists(open().receipt(product)));
    EXPECT_FALSE(std::filesystem::exists(temp / "data/download-cache/101"));
    EXPECT_EQ(open().installed_release(product), receipt["release"]);
}

// A generated file's bytes are made range by range: every range, aligned to its words or not,
// is that range of the whole file.
TEST(GeneratedFileBytes, AnyRangeIsThatRangeOfTheWholeFile) {
    const std::string whole = vantoria_devservice::file_bytes(9, 0, 100);
    struct Case {
        uint64_t offset, length;
    };
    for (Case c : {Case{0, 100},
                   {0, 7},
                   {3, 5},
                   {5, 3},
                   {7, 1},
                   {8, 8},
                   {13, 50},
                   {1, 99},
                   {99, 1},
                   {40, 0}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        EXPECT_EQ(vantoria_devservice::file_bytes(9, c.offset, c.length),
                  whole.substr(c.offset, c.length));
    }
}

// A library's seed can pace its object-storage blocks; the pace changes when the bytes leave,
// never which bytes they are.
TEST_F(DownloadTest, APacedStorageLibraryDeliversTheSameFiles) {
    constexpr uint64_t rate = 512ull * 1024 * 1024;
    for (bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        std::filesystem::remove_all(temp / "Libraries");
        std::filesystem::remove_all(temp / "data");
        client.reset();
        Json published = library("storage");
        if (paced) published["storage_rate"] = rate;
        service.publish(published);
        service.clear_log();
        Control control;
        EXPECT_EQ(MUST(download(control)), target);
        expect_library();
        size_t fetched = 0;
        for (const auto& entry : service.log()) {
            if (entry.op != "storage") continue;
            ++fetched;
            EXPECT_EQ(entry.status, 206);
            EXPECT_EQ(entry.rate, paced ? rate : 0);
        }
        EXPECT_EQ(fetched, 4u);
    }
}

TEST_F(DownloadTest, FilesInPlaceAreKeptWithoutBlockRequests) {
    Control control;
    MUST(download(control));
    service.clear_log();
    records.clear();
    MUST(download(control));
    EXPECT_TRUE(chunk_offsets(0).empty());
    EXPECT_TRUE(chunk_offsets(1).empty());
    for (const auto& record : records)
        EXPECT_EQ(record.phase, "verify-cache");
    Json receipt = Json::parse(vantoria_test::read_file(open().receipt(product)));
    EXPECT_EQ(receipt["files"][1]["created"], true);  // carried over from the first receipt
}

// A partial file is private to its user while it grows; the finished file takes the mode of
// any new file (0644 under the usual umask), small files of a batch and large ones alike, so
// that every user of the machine can read the library.
TEST_F(DownloadTest, DownloadedFilesTakeTheModeOfANewFile) {
    for (mode_t mask : {mode_t{022}, mode_t{027}}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove_all(temp / "Libraries");
        const mode_t old_mask = ::umask(mask);
        Control control;
        auto downloaded = download(control);
        ::umask(old_mask);
        MUST(downloaded);
        for (const char* file :
             {"Instruments/Violino.nki", "Samples/big.ncw", "Samples/empty.ncw"}) {
            struct stat st {};
            ASSERT_EQ(::stat((target + "/" + file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << file;
        }
    }
}

TEST_F(DownloadTest, ResumesAfterACancelFromTheLengthOfThePartialFile) {
    Control control;
    auto cancelled = download(control, [&](const auto& record) {
        if (record.phase == "download" && record.file == "Samples/big.ncw") control.cancel();
    });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().text(), "Installation cancelled");
    std::string partial = partial_of(2, big_size, "Samples");
    EXPECT_EQ(std::filesystem::file_size(partial), 8388608u);
    service.clear_log();
    Control again;
    MUST(download(again));
    EXPECT_EQ(chunk_offsets(1), (std::vector<uint64_t>{8388608, 16777216}));
    expect_library();
    EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(DownloadTest, ResumesAfterABodyCutMidBlock) {
    Fault cut;
    cut.op = "chunk";
    cut.file = 1;
    cut.offset = 8388608;
    cut.status = 200;
    cut.content_type = "application/octet-stream";
    cut.headers = {{"X-VT-Offset", "8388608"}};
    cut.body = std::string(1000, 'x');
    cut.declared_length = 8388608;
    service.script(cut);
    Control control;
    auto failed = download(control);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), vantoria_desktop::central::connection_message);
    EXPECT_TRUE(failed.error().is(vantoria_core::Error::Kind::transport));
    EXPECT_EQ(std::filesystem::file_size(partial_of(2, big_size, "Samples")), 8388608u);
    service.clear_log();
    MUST(download(control));
    EXPECT_EQ(chunk_offsets(1), (std::vector<uint64_t>{8388608, 16777216}));
    expect_library();
}

TEST_F(DownloadTest, PartialFilesOfTheWholeSizeOrLonger) {
    std::filesystem::create_directories(target + "/Instruments");
    std::string partial = partial_of(1, 3000, "Instruments");
    vantoria_test::write_file(partial, expected(1, 3000));
    Control control;
    MUST(download(control));
    EXPECT_TRUE(chunk_offsets(0).empty());
    EXPECT_EQ(vantoria_test::read_file(target + "/Instruments/Violino.nki"), expected(1, 3000));

    std::filesystem::remove_all(temp / "Libraries");
    std::filesystem::create_directories(target + "/Instruments");
    vantoria_test::write_file(partial, expected(1, 3000) + "!");
    auto longer = download(control);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().text(), "Arquivo parcial inválido");
    EXPECT_TRUE(std::filesystem::exists(partial));
}

TEST_F(DownloadTest, AFlippedByteFailsTheDigestAndTheNextRunStartsOver) {
    Fault flip;
    flip.op = "chunk";
    flip.file = 0;
    flip.flip_byte = true;
    service.script(flip);
    Control control;
    auto failed = download(control);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "Falha de integridade. Tente novamente para baixar o arquivo.");
    EXPECT_FALSE(std::filesystem::exists(partial_of(1, 3000, "Instruments")));
    service.clear_log();
    MUST(download(control));
    EXPECT_EQ(chunk_offsets(0), std::vector<uint64_t>{0});
    expect_library();
}

// Small files wait in batches of 64 for their flushes and renames, each checked as it arrives.
// A file that fails its digest in the middle of a batch fails the run once the files before it
// are in place; nothing after it is fetched, and the next run fetches only what is missing.
TEST_F(DownloadTest, SmallFilesAreFinishedInBatchesAndAFaultLosesNone) {
    Json many = library("binary");
    many["files"] = Json::array();
    for (int i = 0; i < 150; ++i)
        many["files"].push_back(
            {{"path", "Samples/" + std::to_string(i / 40) + "/s" + std::to_string(i) + ".ncw"},
             {"size", 100 + i},
             {"seed", 10 + i}});
    service.publish(many);
    Fault flip;
    flip.op = "chunk";
    flip.file = 70;
    flip.flip_byte = true;
    service.script(flip);
    auto file = [&](int i) { return target + "/" + many["files"][i]["path"].get<std::string>(); };
    Control control;
    auto failed = download(control);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "Falha de integridade. Tente novamente para baixar o arquivo.");
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::filesystem::exists(file(i)), i < 70);
        EXPECT_EQ(chunk_offsets(i).size(), i <= 70 ? 1u : 0u);
    }
    service.clear_log();
    MUST(download(control));
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vantoria_test::read_file(file(i)), expected(10 + i, 100 + i));
        EXPECT_EQ(chunk_offsets(i).size(), i >= 70 ? 1u : 0u);
    }
}

TEST_F(DownloadTest, RefusesBadManifestsBeforeWritingAnything) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string error;
    };
    const std::string partial = partial_name(product, std::string(64, 'a'));
    const std::string reserved = "Nome reservado no manifesto (" + target;
    const std::string clash = "Arquivo e pasta com o mesmo nome no manifesto (" + target;
    const Case cases[] = {
        {"folder", [](Json& m) { m["folder"] = "Outra"; }, "Pasta divergente no manifesto"},
        {"files", [](Json& m) { m["files"] = Json::object(); }, "Lista de arquivos inválida"},
        {"duplicate", [](Json& m) { m["files"][1]["path"] = "instruments/violino.NKI"; },
         "Nomes duplicados no manifesto"},
        {"name", [](Json& m) { m["files"][0]["path"] = 5; }, "Nome inválido"},
        {"size", [](Json& m) { m["files"][0]["size"] = -1; }, "Tamanho inválido"},
        {"path", [](Json& m) { m["files"][0]["path"] = "../x"; }, "Caminho inválido no manifesto"},
        // The names of this system's own hidden files, and a file and a folder of one name in
        // either order, are refused naming the path.
        {"a partial file's name, before its file",
         [&](Json& m) { m["files"][0]["path"] = "Samples/" + partial; },
         reserved + "/Samples/" + partial + ")"},
        {"a hidden folder of ours in another case",
         [](Json& m) { m["files"][0]["path"] = "Instruments/.VT-cache-x/Violino.nki"; },
         reserved + "/Instruments/.VT-cache-x/Violino.nki)"},
        {"a folder before the file of its name",
         [](Json& m) { m["files"][0]["path"] = "Samples/big.ncw/Violino.nki"; },
         clash + "/Samples/big.ncw)"},
        {"a file before a folder of its name in another case",
         [](Json& m) { m["files"][2]["path"] = "samples/BIG.ncw/empty.ncw"; },
         clash + "/samples/BIG.ncw)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = service.manifest(product, installation);
        c.change(document);
        std::string payload = document.dump();
        Fault fault;
        fault.op = "manifest";
        fault.status = 200;
        fault.body = Json{{"payload", vantoria_core::encoding::base64_encode(payload)},
                          {"signature", service.sign(payload)}}
                         .dump();
        service.script(fault);
        Control control;
        auto result = download(control);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
        EXPECT_FALSE(std::filesystem::exists(temp / "Libraries"));
        EXPECT_FALSE(std::filesystem::exists(open().receipt(product)));
    }
}

TEST_F(DownloadTest, ManifestChecks) {
    Client& client = open();
    Json document = service.manifest(12, installation);
    auto signed_reply = [&](const Json& payload_document, bool sign_base64 = false) {
        std::string payload = payload_document.dump();
        std::string encoded = vantoria_core::encoding::base64_encode(payload);
        return Json{{"payload", encoded},
                    {"signature", service.sign(sign_base64 ? encoded : payload)}};
    };
    Json product_float =
        Json::parse(R"({"product":12.0,"installation":")" + std::string(installation) + "\"}");
    Json product_text = {{"product", "12"}, {"installation", installation}};
    Json other_case = {{"product", 12}, {"installation", "3C0D6F2A-9E41-4B7A-8D55-0F6E1C2B3A49"}};
    Json extra = Json::parse(R"({"product":12,"installation":")" + std::string(installation) +
                             R"(","extra":{"x":[1,2]}})");
    struct Case {
        const char* name;
        Json reply;
        const char* error;
    };
    const Case cases[] = {
        {"nothing", Json::object(), "Manifesto ausente"},
        {"payload object",
         {{"payload", Json::object()}, {"signature", "AA=="}},
         "Manifesto ausente"},
        {"no signature", {{"payload", "e30="}}, "Assinatura ausente"},
        {"bad base64", {{"payload", "e30"}, {"signature", "AA=="}}, "Base64 inválido"},
        {"signed base64 text", signed_reply(extra, true), "Assinatura do manifesto inválida"},
        {"product float", signed_reply(product_float),
         "Manifesto não corresponde a esta instalação."},
        {"product text", signed_reply(product_text),
         "Manifesto não corresponde a esta instalação."},
        {"installation case", signed_reply(other_case),
         "Manifesto não corresponde a esta instalação."},
        {"array", signed_reply(Json::array({1})), "Manifesto não corresponde a esta instalação."},
        {"extra members", signed_reply(extra), nullptr},
        {"nested too deep",
         signed_reply({{"product", 12},
                       {"installation", installation},
                       {"x", Json::parse(std::string(64, '[') + std::string(64, ']'))}}),
         "nesting deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fault fault;
        fault.op = "manifest";
        fault.status = 200;
        fault.body = c.reply.dump();
        service.script(fault);
        auto result = client.signed_manifest(12, installation);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), c.error);
        } else {
            ASSERT_TRUE(result) << result.error().text();
            EXPECT_EQ(*result, extra);
        }
    }
    (void)document;
    Json body = Json::parse(service.log().back().body);
    EXPECT_EQ(body["product"], 12);
    EXPECT_EQ(body["renew"], nullptr);
    EXPECT_EQ(body["installation"], installation);
}

// A manifest document is read within a count of values that leaves room for 200,000 file
// entries: 50,000 files pass, a document beyond the count is refused.
TEST_F(DownloadTest, AManifestOfFiftyThousandFilesIsReadWithinTheValueCount) {
    Client& client = open();
    std::string sha(64, 'a');
    auto signed_reply = [&](const Json& document) {
        std::string payload = document.dump();
        return Json{{"payload", vantoria_core::encoding::base64_encode(payload)},
                    {"signature", service.sign(payload)}}
            .dump();
    };
    Json document = {{"product", 12}, {"installation", installation}, {"files", Json::array()}};
    for (int i = 0; i < 50'000; ++i)
        document["files"].push_back({{"path", "Samples/" + std::to_string(i) + ".ncw"},
                                     {"size", 64},
                                     {"sha256", sha},
                                     {"source_sha256", sha}});
    Fault fault;
    fault.op = "manifest";
    fault.status = 200;
    fault.body = signed_reply(document);
    service.script(fault);
    auto read = client.signed_manifest(12, installation);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, document);

    // The root, its three members and the array's items: one beyond the count.
    document["files"] = Json::array();
    document["files"].get_ref<Json::array_t&>().resize(max_manifest_values - 3);
    fault.body = signed_reply(document);
    service.script(fault);
    auto refused = client.signed_manifest(12, installation);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "more values than the limit allows");
}

TEST_F(DownloadTest, StorageFailuresAreRetriedOnTheirSchedule) {
    service.publish(library("storage"));
    std::vector<std::chrono::milliseconds> sleeps;
    settings.sleep = [&](std::chrono::milliseconds tick) { sleeps.push_back(tick); };
    Fault unavailable;
    unavailable.storage = true;
    unavailable.file = 0;
    unavailable.status = 503;
    unavailable.times = 4;
    service.script(unavailable);
    Control control;
    MUST(download(control));
    EXPECT_EQ(sleeps.size(), 150u);
    size_t retries = 0;
    for (const auto& record : records)
        retries += record.phase == "retry-download";
    EXPECT_EQ(retries, 4u);
    expect_library();

    std::filesystem::remove_all(temp / "Libraries");
    sleeps.clear();
    unavailable.times = 5;
    service.script(unavailable);
    auto exhausted = download(control);
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().text(),
              "O download foi interrompido após várias tentativas. Verifique sua conexão e use "
              "Continuar instalação. Os arquivos já baixados foram mantidos.");
    EXPECT_EQ(exhausted.error().kind(), vantoria_core::Error::Kind::transport);
    EXPECT_EQ(sleeps.size(), 150u);
}

TEST_F(DownloadTest, FinalStorageFailuresAreNotRetried) {
    service.publish(library("storage"));
    int sleeps = 0;
    settings.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
    for (int status : {200, 412, 416, 501}) {
        SCOPED_TRACE(status);
        Fault fault;
        fault.storage = true;
        fault.status = status;
        fault.body = "x";
        service.script(fault);
        Control control;
        auto result = download(control);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(),
                  "Não foi possível baixar este trecho. Tente continuar a instalação.");
    }
    Fault longer;
    longer.storage = true;
    longer.file = 0;
    longer.status = 206;
    longer.headers = {{"Content-Range", "bytes 0-2999/3000"}};
    longer.body = std::string(3001, 'x');
    longer.content_type = "application/octet-stream";
    service.script(longer);
    Control control;
    auto result = download(control);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Resposta de download inválida ou conexão não segura.");
    EXPECT_EQ(result.error().kind(), vantoria_core::Error::Kind::malformed);
    EXPECT_EQ(sleeps, 0);
}

// Object storage behind a certificate the client does not trust: the way there is not safe, a
// transport failure (which no retry mends), as it is on the way to the central service.
TEST_F(DownloadTest, AnUntrustedStorageServerIsATransportFailure) {
    DevService untrusted{vantoria_devservice::seeded()};
    service.announce_storage_at(untrusted.storage_port());
    settings.storage_prefix = service.storage_prefix();
    service.publish(library("storage"));
    Control control;
    auto result = download(control);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Resposta de download inválida ou conexão não segura.");
    EXPECT_EQ(result.error().kind(), vantoria_core::Error::Kind::transport);
}

// A block reply that sends bytes beyond its announced length leaves them on the kept connection:
// the next block's request over it reads them where a reply head should be. That is a cut
// connection, and the request is sent again at once on a fresh one.
TEST_F(DownloadTest, LeftoverBytesOnAKeptStorageConnectionAreACutConnection) {
    service.publish(library("storage"));
    int sleeps = 0;
    settings.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
    // Bytes that are no status line, and a status line with a head line longer than the
    // transport takes.
    const std::string leftovers[] = {
        std::string(64, 'x') + "\r\nHTTP/1.1 206 Partial Content\r\nno colon\r\n\r\n",
        "HTTP/1.1 206 Partial Content\r\nX-Long: " + std::string(200 * 1024, 'x') + "\r\n\r\n",
    };
    for (const std::string& bytes : leftovers) {
        SCOPED_TRACE(bytes.substr(0, 40));
        std::filesystem::remove_all(temp / "Libraries");
        Fault leftover;
        leftover.storage = true;
        leftover.file = 0;
        leftover.trailing = bytes;
        service.script(leftover);
        Control control;
        MUST(download(control));
        expect_library();
        EXPECT_EQ(sleeps, 0);
    }
}

// A block request taken, then cut before its reply, is signed afresh and sent again: the
// download goes on. A busy service ends the run in its words, a transport failure.
TEST_F(DownloadTest, ABlockRequestCutBeforeItsReplyIsSentAgainAndABusyServiceIsNoRefusal) {
    Fault dropped = vantoria_devservice::dropped_before_reply("chunk");
    dropped.offset = 8388608;  // over the connection the first block kept
    service.script(dropped);
    Control control;
    MUST(download(control));
    expect_library();
    for (const auto& entry : service.log())
        EXPECT_EQ(entry.rejection, "");
    EXPECT_EQ(chunk_offsets(1), (std::vector<uint64_t>{0, 8388608, 8388608, 16777216}));

    std::filesystem::remove_all(temp / "Libraries");
    service.script(vantoria_devservice::busy("chunk"));
    auto busy = download(control);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "Servidor ocupado. Tente novamente em instantes.");
    EXPECT_EQ(busy.error().kind(), vantoria_core::Error::Kind::transport);
}

TEST_F(DownloadTest, ACancelDuringARetryWaitEndsIt) {
    service.publish(library("storage"));
    Control control;
    int ticks = 0;
    settings.sleep = [&](std::chrono::milliseconds) {
        if (++ticks == 25) control.cancel();  // inside the 2-second wait
    };
    Fault unavailable;
    unavailable.storage = true;
    unavailable.status = 503;
    unavailable.times = 5;
    service.script(unavailable);
    auto result = download(control);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Installation cancelled");
    EXPECT_EQ(ticks, 25);
}

TEST_F(DownloadTest, CleanUpRemovesOnlyWhatTheDownloadCreated) {
    std::filesystem::create_directories(target + "/Samples");
    vantoria_test::write_file(target + "/Samples/empty.ncw", "user file");  // existed before
    Control control;
    auto cancelled = download(control, [&](const auto& record) {
        if (record.phase == "download" && record.file == "Samples/big.ncw") control.cancel();
    });
    ASSERT_FALSE(cancelled);
    uint64_t cache =
        std::filesystem::file_size(temp / "data/download-cache/101/download-manifest.json");
    uint64_t freed = MUST(open().remove_downloads(product, std::nullopt));
    EXPECT_EQ(freed, 3000u + 8388608u + cache);
    EXPECT_EQ(vantoria_test::list_folder(target), std::vector<std::string>{"Samples"});
    EXPECT_EQ(vantoria_test::list_folder(target + "/Samples"),
              std::vector<std::string>{"empty.ncw"});
    EXPECT_FALSE(std::filesystem::exists(open().receipt(product)));
    EXPECT_FALSE(std::filesystem::exists(temp / "data/download-cache/101"));
    EXPECT_EQ(MUST(open().remove_downloads(product, std::nullopt)), 0u);
}

// What an earlier client left of manifests it did not refuse: a file and a folder of one name in
// either order, and an entry named as another entry's partial file. The clean-up removes it all.
TEST_F(DownloadTest, CleanUpEndsWellAfterManifestsOfClashingNames) {
    auto sha = [](const std::string& bytes) {
        return vantoria_core::encoding::hex(vantoria_core::digest::sha256(bytes));
    };
    auto entry = [&](const std::string& path, const std::string& bytes) {
        return Json{
            {"path", path}, {"sha256", sha(bytes)}, {"size", bytes.size()}, {"created", true}};
    };
    const std::string partial_of_a = "Samples/" + partial_name(product, sha("aaa"));
    struct Case {
        const char* name;
        Json files;
        std::vector<std::pair<std::string, std::string>> left;  // path, bytes
    };
    const Case cases[] = {
        {"the folder's file first, the file of its name partly downloaded",
         Json::array({entry("Samples/a/b.ncw", "bbb"), entry("Samples/a", "aaa")}),
         {{"Samples/a/b.ncw", "bbb"}, {partial_of_a, "a"}}},
        {"the file where the folder of an earlier entry would be",
         Json::array({entry("Samples/a/b.ncw", "bbb"), entry("Samples/a", "aaa")}),
         {{"Samples/a", "aaa"}}},
        {"an entry named as the next one's partial file",
         Json::array({entry(partial_of_a, "xxx"), entry("Samples/A.ncw", "aaa")}),
         {{partial_of_a, "aa"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, bytes] : c.left) {
            std::filesystem::create_directories(
                std::filesystem::path(target + "/" + path).parent_path());
            vantoria_test::write_file(target + "/" + path, bytes);
        }
        vantoria_test::write_file(open().receipt(product),
                                  Json{{"files", c.files}, {"target", target}}.dump());
        auto freed = open().remove_downloads(product, std::nullopt);
        ASSERT_TRUE(freed) << freed.error().text();
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_FALSE(std::filesystem::exists(open().receipt(product)));
    }
}

TEST_F(DownloadTest, CleanUpOfAWholeLibraryRemovesItsFolder) {
    Control control;
    MUST(download(control));
    vantoria_test::write_file(target + "/Instruments/Violino.nki", "edited by the user");
    uint64_t freed = MUST(open().remove_downloads(product, std::nullopt));
    uint64_t cache_size = freed - big_size;  // the manifest copy
    EXPECT_GT(cache_size, 0u);
    EXPECT_EQ(vantoria_test::list_folder(target), std::vector<std::string>{"Instruments"});
    std::filesystem::remove(target + "/Instruments/Violino.nki");
    MUST(download(control));
    MUST(open().remove_downloads(product, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::exists(temp / "Libraries"));
}

// Three identical files of one folder, each of two blocks: a cancel leaves the second one's own
// partial file, which the next run resumes and the clean-up finds.
TEST_F(DownloadTest, IdenticalFilesOfOneFolderEachHaveTheirOwnPartialFile) {
    constexpr uint64_t size = 8388608 + 100;
    Json published = library("binary");
    published["files"] = Json::array();
    for (const char* name : {"f0.ncw", "f1.ncw", "f2.ncw"})
        published["files"].push_back(
            {{"path", std::string("Samples/d0/") + name}, {"size", size}, {"seed", 7}});
    service.publish(published);
    std::string folder = target + "/Samples/d0";
    std::string sha =
        vantoria_core::encoding::hex(vantoria_core::digest::sha256(expected(7, size)));
    auto cancel_in_second = [&](Control& control) {
        auto cancelled = download(control, [&](const auto& record) {
            if (record.phase == "download" && record.file == "Samples/d0/f1.ncw") control.cancel();
        });
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error().text(), "Installation cancelled");
        EXPECT_EQ(vantoria_test::list_folder(folder),
                  (std::vector<std::string>{".vt-download-101-" + sha + "-1.partial", "f0.ncw"}));
    };
    Control first;
    cancel_in_second(first);
    service.clear_log();
    Control again;
    MUST(download(again));
    EXPECT_EQ(chunk_offsets(1), std::vector<uint64_t>{8388608});
    EXPECT_EQ(chunk_offsets(2), (std::vector<uint64_t>{0, 8388608}));
    EXPECT_EQ(vantoria_test::list_folder(folder),
              (std::vector<std::string>{"f0.ncw", "f1.ncw", "f2.ncw"}));
    for (const char* name : {"f0.ncw", "f1.ncw", "f2.ncw"})
        EXPECT_EQ(vantoria_test::read_file(folder + "/" + name), expected(7, size)) << name;

    std::filesystem::remove_all(target);
    Control third;
    cancel_in_second(third);
    MUST(open().remove_downloads(product, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(target));
}

// Two releases of one library: the second changes one instrument, adds one and changes a
// sample; the user has deleted an unchanged instrument in between.
Json release(int number) {
    Json value = Json::parse(R"({"product": 101, "folder": "Cordas",
        "files": [{"path": "Instruments/Flauta.nki", "size": 2000, "seed": 4},
                  {"path": "Instruments/Violino.nki", "size": 3000, "seed": 1},
                  {"path": "Samples/a.ncw", "size": 5000, "seed": 5}]})");
    value["id"] = "m-101-" + std::to_string(number);
    value["releases"] = {{"instruments", "I" + std::to_string(number)}, {"samples", "S1"}};
    if (number == 2) {
        value["files"][1]["size"] = 3500;
        value["files"][1]["seed"] = 11;
        value["files"][2]["seed"] = 15;
        value["files"].push_back(
            Json{{"path", "Instruments/Viola.nki"}, {"size", 1000}, {"seed", 12}});
    }
    return value;
}

TEST_F(DownloadTest, AnUpdateFetchesItsGroupBacksUpInstrumentsAndResumesWithTheSameFiles) {
    service.publish(release(1));
    std::string backup = temp / "backup";
    Control control;
    EXPECT_EQ(update(control, "instruments", backup).error().text(),
              "Versão não identificada. Use Reparar ou reinstalar primeiro.");
    MUST(download(control));
    MUST(open().complete_download(product));
    std::filesystem::remove(target + "/Instruments/Flauta.nki");

    service.publish(release(2));
    service.clear_log();
    auto cancelled = update(control, "instruments", backup, [&](const Progress& record) {
        if (record.phase == "download" && record.file == "Instruments/Violino.nki")
            control.cancel();
    });
    EXPECT_EQ(cancelled.error().text(), "Installation cancelled");
    EXPECT_EQ(vantoria_test::read_file(backup + "/Instruments/Violino.nki"), expected(1, 3000));
    EXPECT_EQ(vantoria_test::list_folder(backup + "/Instruments"),
              std::vector<std::string>{"Violino.nki"});
    EXPECT_TRUE(chunk_offsets(2).empty());  // the changed sample is not in the scope
    vantoria_test::write_file(backup + "/Instruments/Violino.nki", "kept as it was");

    // Flauta.nki is in place again and unchanged against the installed release; the receipt of
    // the interrupted update keeps it in the file set all the same.
    service.clear_log();
    Control again;
    MUST(update(again, "instruments", backup));
    EXPECT_TRUE(chunk_offsets(0).empty());
    EXPECT_TRUE(chunk_offsets(1).empty());  // its partial file was complete
    EXPECT_TRUE(chunk_offsets(2).empty());
    EXPECT_EQ(chunk_offsets(3), std::vector<uint64_t>{0});
    EXPECT_EQ(vantoria_test::read_file(backup + "/Instruments/Violino.nki"), "kept as it was");
    EXPECT_EQ(vantoria_test::read_file(target + "/Instruments/Violino.nki"), expected(11, 3500));
    EXPECT_EQ(vantoria_test::read_file(target + "/Instruments/Viola.nki"), expected(12, 1000));
    EXPECT_EQ(vantoria_test::read_file(target + "/Samples/a.ncw"), expected(5, 5000));

    Json receipt = Json::parse(vantoria_test::read_file(open().receipt(product)));
    EXPECT_EQ(receipt["scope"], "instruments");
    std::vector<std::pair<std::string, bool>> files;
    for (const Json& entry : receipt["files"])
        files.emplace_back(entry["path"], entry["created"]);
    EXPECT_EQ(files, (std::vector<std::pair<std::string, bool>>{{"Instruments/Flauta.nki", true},
                                                                {"Instruments/Violino.nki", false},
                                                                {"Instruments/Viola.nki", true}}));
    MUST(open().complete_download(product));
    EXPECT_EQ(open().installed_release(product)["releases"],
              (Json{{"instruments", "I2"}, {"samples", "S1"}}));
}

// Two releases of a library whose second renames an instrument and a sample by letter case
// only: the instrument changes, the sample keeps its bytes.
Json renamed_by_case(int number) {
    Json value = Json::parse(number == 1 ? R"({"files": [
            {"path": "Instruments/Solo.nki", "size": 100, "seed": 21},
            {"path": "Samples/Strings/Arco.wav", "size": 200, "seed": 22}]})"
                                         : R"({"files": [
            {"path": "Instruments/solo.nki", "size": 120, "seed": 23},
            {"path": "Samples/Strings/arco.wav", "size": 200, "seed": 22}]})");
    value["product"] = product;
    value["folder"] = "Cordas";
    value["id"] = "m-101-" + std::to_string(number);
    const std::string release = std::to_string(number);
    value["releases"] = {{"instruments", "I" + release}, {"samples", "S" + release}};
    return value;
}

// Release 1 downloaded and recorded, then release 2 taken by `groups` (none: the whole release,
// as a repair updating the files that differ does it) into `target`: it ends with release 2's
// names alone, on a case-sensitive volume and on a case-insensitive one alike. The sample that
// only changed its name is not fetched again; the instrument of release 1 is saved when a
// backup folder is given.
void update_across_case_renames(DevService& service, Client& client, const std::string& target,
                                const std::vector<std::optional<std::string>>& groups,
                                const std::optional<std::string>& backup) {
    service.publish(renamed_by_case(1));
    Control control;
    MUST(client.download_selected(
        {.product = product, .installation = installation, .folder = "Cordas", .target = target},
        control, {}));
    MUST(client.complete_download(product));
    service.publish(renamed_by_case(2));
    service.clear_log();
    for (const auto& group : groups) {
        MUST(client.download_selected({.product = product,
                                       .installation = installation,
                                       .folder = "Cordas",
                                       .target = target,
                                       .backup = backup,
                                       .group = group},
                                      control, {}));
        // Each file was there under its earlier spelling: the download did not create it.
        Json receipt = Json::parse(vantoria_test::read_file(client.receipt(product)));
        for (const Json& entry : receipt["files"])
            EXPECT_EQ(entry["created"], false) << entry["path"];
        MUST(client.complete_download(product));
    }
    EXPECT_EQ(vantoria_test::list_folder(target + "/Instruments"),
              std::vector<std::string>{"solo.nki"});
    EXPECT_EQ(vantoria_test::list_folder(target + "/Samples/Strings"),
              std::vector<std::string>{"arco.wav"});
    EXPECT_EQ(vantoria_test::read_file(target + "/Instruments/solo.nki"), expected(23, 120));
    EXPECT_EQ(vantoria_test::read_file(target + "/Samples/Strings/arco.wav"), expected(22, 200));
    for (const auto& entry : service.log()) {
        if (entry.op != "chunk") continue;
        EXPECT_EQ(Json::parse(entry.body)["file"], 0) << "only the changed instrument is fetched";
    }
    if (backup) {
        EXPECT_EQ(vantoria_test::read_file(*backup + "/Instruments/solo.nki"), expected(21, 100));
    }
}

using Groups = std::vector<std::optional<std::string>>;
const Groups whole_release = {std::nullopt};
const Groups by_group = {"instruments", "samples"};

TEST_F(DownloadTest, AnUpdateTakesTheNewSpellingOfNamesRenamedByCase) {
    for (const Groups* groups : {&whole_release, &by_group}) {
        for (bool backup : {false, true}) {
            SCOPED_TRACE(std::string(groups == &by_group ? "by group" : "whole") +
                         (backup ? ", with backups" : ""));
            std::filesystem::remove_all(temp / "Libraries");
            std::filesystem::remove_all(temp / "nki");
            client.reset();
            std::filesystem::remove_all(temp / "data");
            update_across_case_renames(service, open(), target, *groups,
                                       backup ? std::optional(temp / "nki") : std::nullopt);
        }
    }
}

// The same on exFAT, a case-insensitive volume, where the earlier spelling would stay; and a
// name that volume refuses is named, with the volume, before anything of the library is written.
TEST(DownloadOnExfat, TakesNewSpellingsAndNamesARefusedNameFirst) {
    vantoria_test::private_root::run([] {
        auto volume = vantoria_test::private_root::LoopVolume::mount("exfat", "/Volumes/EXFAT");
        if (!volume) return;
        vantoria_test::TempDir temp;
        auto keychain = std::make_shared<MemoryKeychain>();
        auto options = vantoria_devservice::seeded();
        options.pki = std::make_shared<vantoria_devservice::TestPki>();
        options.seed["libraries"] = Json::array();
        DevService service(options);
        Client client = MUST(
            Client::open(temp / "data", vantoria_devservice::client_settings(service, keychain)));
        for (const Groups* groups : {&whole_release, &by_group}) {
            SCOPED_TRACE(groups == &by_group ? "by group" : "whole");
            const std::string target = std::string("/Volumes/EXFAT/") +
                                       (groups == &by_group ? "Groups" : "Whole") + "/Cordas";
            update_across_case_renames(service, client, target, *groups, temp / "nki");
            std::filesystem::remove_all(temp / "nki");
        }

        Json refused = renamed_by_case(1);
        refused["files"].push_back(
            Json{{"path", "Samples/Zz/take\u00e7\u00e3o 1.wav"}, {"size", 10}, {"seed", 24}});
        refused["files"].push_back(
            Json{{"path", "Samples/Zz/take\t1.wav"}, {"size", 10}, {"seed", 25}});
        service.publish(refused);
        Control control;
        const std::string target = "/Volumes/EXFAT/Refused/Cordas";
        auto result = client.download_selected({.product = product,
                                                .installation = installation,
                                                .folder = "Cordas",
                                                .target = target},
                                               control, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(),
                  "O disco de destino /Volumes/EXFAT não aceita o nome de arquivo "
                  "“Samples/Zz/take\t1.wav”.");
        EXPECT_EQ(vantoria_test::list_folder(target), std::vector<std::string>{});
    });
}

// After an interrupted full download, an update of the samples for the same folder leaves the
// instrument's partial file named by no receipt: it is removed, though never through a link.
TEST_F(DownloadTest, PartialFilesNoLongerNamedByTheReceiptAreRemoved) {
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "instruments folder is a link" : "real folders");
        target = temp / (linked ? "Linked/Cordas" : "Real/Cordas");
        service.publish(release(1));
        Control control;
        MUST(download(control));
        MUST(open().complete_download(product));

        service.publish(release(2));
        auto cancelled = download(control, [&](const Progress& record) {
            if (record.phase == "download" && record.file == "Instruments/Violino.nki")
                control.cancel();
        });
        EXPECT_EQ(cancelled.error().text(), "Installation cancelled");
        std::string partial = partial_of(11, 3500, "Instruments");
        ASSERT_TRUE(std::filesystem::exists(partial));
        std::string kept = temp / "elsewhere" / std::filesystem::path(partial).filename();
        if (linked) {
            std::filesystem::rename(target + "/Instruments", temp / "elsewhere");
            std::filesystem::create_directory_symlink(temp / "elsewhere", target + "/Instruments");
        }

        Control again;
        MUST(update(again, "samples", temp / "backup"));
        if (linked) {
            EXPECT_TRUE(std::filesystem::exists(kept));
        } else {
            EXPECT_FALSE(std::filesystem::exists(partial));
        }
    }
}

// A download that goes to another folder now takes the partial files of the earlier folder
// with it, so none is left that no receipt names.
TEST_F(DownloadTest, PartialFilesOfAnEarlierFolderAreRemovedWhenTheFolderChanges) {
    Control control;
    auto cancelled = download(control, [&](const Progress& record) {
        if (record.phase == "download" && record.file == "Samples/big.ncw") control.cancel();
    });
    ASSERT_FALSE(cancelled);
    std::string partial = partial_of(2, big_size, "Samples");
    ASSERT_EQ(std::filesystem::file_size(partial), 8388608u);

    target = temp / "Elsewhere/Cordas";
    Control again;
    MUST(download(again));
    expect_library();
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_EQ(vantoria_test::list_folder(temp / "Libraries/Cordas/Samples"),
              std::vector<std::string>{});
}

// A folder of the library that is a link to somewhere else: the download creates nothing
// through it, and the clean-up removes nothing through it but still discards the receipt.
TEST_F(DownloadTest, NoFolderIsCreatedOrCleanedThroughALink) {
    Json linked = library("binary");
    linked["files"] = Json::parse(R"([{"path": "Instruments/Violino.nki", "size": 3000, "seed": 1},
        {"path": "Samples/new/deep/x.ncw", "size": 10, "seed": 4}])");
    service.publish(linked);
    std::string outside = temp / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(target);
    std::filesystem::create_directory_symlink(outside, target + "/Samples");

    Control control;
    auto refused = download(control);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Escolha uma pasta real, sem links ou redirecionamentos.");
    EXPECT_FALSE(std::filesystem::exists(outside + "/new"));

    // Even with the folders standing behind the link, the clean-up leaves them and what they
    // hold alone.
    std::filesystem::create_directories(outside + "/new/deep");
    vantoria_test::write_file(outside + "/new/deep/x.ncw", expected(4, 10));
    MUST(open().remove_downloads(product, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(open().receipt(product)));
    EXPECT_EQ(vantoria_test::read_file(outside + "/new/deep/x.ncw"), expected(4, 10));
    EXPECT_FALSE(std::filesystem::exists(target + "/Instruments"));
    EXPECT_TRUE(std::filesystem::is_symlink(target + "/Samples"));
}

// Only addresses under the storage prefix are fetched: no dot segment, written out or
// percent-encoded, may lead out of it.
TEST_F(DownloadTest, StorageAddressesWithDotSegmentsAreRefused) {
    service.publish(library("storage"));
    Client& client = open();
    const std::string prefix = settings.storage_prefix;
    const char* refused[] = {"../other-bucket/12/0?part=0",
                             "101/../../other/0",
                             "./101/0",
                             "101/0/..",
                             "%2e%2e/other/0",
                             "%2E%2e%2Fother/0",
                             "101%2F..%2f0",
                             "101/.%2E/0",
                             "..%5cother/0"};
    for (const char* rest : refused) {
        SCOPED_TRACE(rest);
        Json reply = service.storage_authorization(product, 0, 0);
        reply["url"] = prefix + rest;
        auto block = client.r2_block(reply, 0, 3000);
        ASSERT_FALSE(block);
        EXPECT_EQ(block.error().text(), "Autorização de download inválida.");
    }
    // Dots in names and in the query are no segments.
    Json reply = service.storage_authorization(product, 0, 0);
    std::string url = reply["url"];
    reply["url"] = url + (url.find('?') == std::string::npos ? "?" : "&") + "note=../%2e..";
    auto block = client.r2_block(reply, 0, 3000);
    ASSERT_TRUE(block && *block) << (block ? "retry" : block.error().text());
    EXPECT_EQ(**block, expected(1, 3000));
}

// Storage fetches carry exactly the service's three headers and the User-Agent (the transport
// adds only the host); central requests carry no Accept line either.
TEST_F(DownloadTest, StorageRequestsCarryOnlyTheAuthorisedHeaders) {
    service.publish(library("storage"));
    Control control;
    MUST(download(control));
    size_t fetches = 0;
    for (const auto& entry : service.log()) {
        std::set<std::string> names;
        for (const auto& [name, value] : entry.headers)
            if (name.find('_') == std::string::npos) names.insert(name);  // not the server's own
        if (entry.op == "storage") {
            ++fetches;
            EXPECT_EQ(names, (std::set<std::string>{"Host", "User-Agent", "range", "if-match",
                                                    "x-vt-download-proof"}));
        } else {
            EXPECT_FALSE(names.contains("Accept"));
        }
    }
    EXPECT_EQ(fetches, 4u);
}

// A request or a storage fetch that stalls holds the job no longer than the user wants: a
// cancel ends it at once (the partial file keeps the blocks before it), a pause holds it and
// the held time does not count towards the time-out, which still ends a stall nobody paused.
// The service holds the block's reply until the case is over, or for the pause until the job
// runs on again.
TEST_F(DownloadTest, PauseHoldsAndCancelEndsAStalledTransfer) {
    using namespace std::chrono_literals;
    // The time-out is far above one healthy block on a loaded machine; the pause outlasts it.
    constexpr auto timeout = 6s;
    constexpr auto paused = timeout + 2s;
    enum Action { cancel, pause, none };
    struct Case {
        const char* name;
        bool storage;
        Action action;
        std::vector<uint64_t> requested;  // the offsets of big.ncw's block requests
        const char* error;                // nullptr: the download succeeds
    };
    const Case cases[] = {
        {"central request, cancel", false, cancel, {0, 8388608}, "Installation cancelled"},
        {"storage fetch, cancel", true, cancel, {0, 8388608}, "Installation cancelled"},
        {"central request, pause", false, pause, {0, 8388608, 16777216}, nullptr},
        {"storage fetch, pause", true, pause, {0, 8388608, 16777216}, nullptr},
        {"central request, time-out", false, none, {0, 8388608}, connection_message},
        {"storage fetch, time-out and retry", true, none, {0, 8388608, 8388608, 16777216}, nullptr},
    };
    settings.api_timeout = settings.storage_timeout = timeout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(temp / "Libraries");
        service.publish(library(c.storage ? "storage" : "binary"));
        service.clear_log();
        Fault stall;
        stall.op = "chunk";
        stall.storage = c.storage;
        stall.file = 1;
        stall.offset = 8388608;
        stall.head_released = std::make_shared<vantoria_test::Event>();
        service.script(stall);

        Control control;
        std::thread helper;
        if (c.action != none) {
            helper = std::thread([&] {
                // The transfer waits for the reply head of this request.
                wait_for_the_second_block(c.storage);
                if (c.action == cancel) return control.cancel();
                control.pause();
                std::this_thread::sleep_for(paused);
                control.resume();
                stall.head_released->set();
            });
        }
        auto result = download(control);
        stall.head_released->set();
        if (helper.joinable()) helper.join();
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), c.error);
            EXPECT_EQ(std::filesystem::file_size(partial_of(2, big_size, "Samples")), 8388608u);
        } else {
            ASSERT_TRUE(result) << result.error().text();
            expect_library();
        }
        EXPECT_EQ(chunk_offsets(1), c.requested);
    }
}

// The speed after a pause is measured from the resume: a minute paused is not transfer time.
TEST_F(DownloadTest, TheSpeedAfterAPauseCountsOnlyTheTimeSinceTheResume) {
    using namespace std::chrono_literals;
    namespace metrics = vantoria_desktop::download_metrics;
    metrics::Clock::duration paused{};
    metrics::set_clock([&] { return metrics::Clock::now() + paused; });
    Control control;
    bool held = false;
    std::vector<double> after;
    auto result = download(control, [&](const Progress& record) {
        if (record.phase != "download" || record.file != "Samples/big.ncw") return;
        if (held) {
            after.push_back(record.speed);
        } else {
            // A pause of a minute, ended at once (the clock jumps ahead by the paused time).
            held = true;
            control.pause();
            paused += 60s;
            control.resume();
        }
    });
    metrics::set_clock(nullptr);
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_FALSE(after.empty());
    // Counting the paused minute, the whole library would read below 21 MiB / 60 s.
    for (double speed : after)
        EXPECT_GT(speed, 21.0 * 1024 * 1024 / 60);
}

// A pause that outlasts the server's patience: the server sends part of a block, then drops the
// connection while the job stands paused. Once the job runs on, the block is asked again (on the
// storage path without a new authorisation or a retry wait); a cut without a pause still fails
// (ResumesAfterABodyCutMidBlock).
TEST_F(DownloadTest, ABlockCutOffDuringAPauseIsAskedAgain) {
    struct Case {
        const char* name;
        bool storage;
        std::vector<uint64_t> requested;  // the offsets of big.ncw's block requests
        size_t fetches;                   // storage GETs of the block at 8 MiB
    };
    const Case cases[] = {
        {"central request", false, {0, 8388608, 8388608, 16777216}, 0},
        {"storage fetch", true, {0, 8388608, 16777216}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(temp / "Libraries");
        service.publish(library(c.storage ? "storage" : "binary"));
        service.clear_log();
        Fault cut;
        cut.storage = c.storage;
        cut.op = "chunk";
        cut.file = 1;
        cut.offset = 8388608;
        if (!c.storage) {
            cut.status = 200;
            cut.content_type = "application/octet-stream";
            cut.headers = {{"X-VT-Offset", "8388608"}};
        }
        cut.body = std::string(1000, 'x');
        cut.declared_length = 8388608;
        // Half the body, then the drop once the job is paused.
        cut.body_released = std::make_shared<vantoria_test::Event>();
        cut.body_cut = std::make_shared<vantoria_test::Event>();
        service.script(cut);

        Control control;
        std::thread helper([&] {
            wait_for_the_second_block(c.storage);
            // The drop comes at once after the pause, before or after the transfer is held
            // for it, and the job runs on once the connection is gone.
            control.pause();
            cut.body_released->set();
            EXPECT_TRUE(cut.body_cut->wait());
            control.resume();
        });
        auto result = download(control);
        cut.body_released->set();
        helper.join();
        ASSERT_TRUE(result) << result.error();
        expect_library();
        EXPECT_EQ(chunk_offsets(1), c.requested);
        size_t fetches = 0;
        for (const auto& entry : service.log())
            fetches += entry.op == "storage" && entry.body.starts_with("bytes=8388608-");
        EXPECT_EQ(fetches, c.fetches);
        for (const auto& record : records)
            EXPECT_NE(record.phase, "retry-download");
    }
}

// Behind an HTTP/2 front (it speaks nothing else, so every request below travels over HTTP/2),
// a stream reset in the middle of a block is a cut connection whatever its error code: object
// storage retries it, a central block fails the run as an unreadable reply and the next run
// resumes it, and a block reset while the job stood paused is asked again once it runs on.
TEST_F(DownloadTest, AnHttp2StreamResetMidBlockIsACutConnection) {
    vantoria_test::Http2Front front(*pki, service, temp / "front.json");
    settings.base_url = "https://127.0.0.1:" + std::to_string(front.central_port()) + "/vantoria";
    settings.storage_prefix =
        "https://127.0.0.1:" + std::to_string(front.storage_port()) + "/vantoria-libraries/";
    service.announce_storage_at(front.storage_port());
    constexpr uint64_t cut_at = 8388608;
    struct Path {
        const char* name;
        bool storage;
        bool pause;
        std::vector<uint64_t> requested;  // big.ncw's block requests, over both runs
        size_t retries;                   // "retry-download" records
    };
    const Path paths[] = {
        {"storage", true, false, {0, cut_at, cut_at, 16777216}, 1},
        {"storage, paused", true, true, {0, cut_at, 16777216}, 0},
        {"central block", false, false, {0, cut_at, cut_at, 16777216}, 0},
        {"central block, paused", false, true, {0, cut_at, cut_at, 16777216}, 0},
    };
    for (const char* code : {"INTERNAL_ERROR", "CANCEL", "NO_ERROR"}) {
        for (const Path& path : paths) {
            SCOPED_TRACE(std::string(path.name) + ", " + code);
            std::filesystem::remove_all(temp / "Libraries");
            service.publish(library(path.storage ? "storage" : "binary"));
            service.clear_log();
            records.clear();
            front.reset(path.storage, cut_at, code, 1000, path.pause);

            Control control;
            std::thread helper;
            if (path.pause) {
                // The block is under way; the reset comes while the job stands paused.
                helper = std::thread([&] {
                    if (!front.wait_until_holding()) return;
                    control.pause();
                    front.release_reset();
                    control.resume();
                });
            }
            auto result = download(control);
            if (helper.joinable()) helper.join();
            if (!path.storage && !path.pause) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().text(), vantoria_desktop::central::connection_message);
                EXPECT_TRUE(result.error().is(vantoria_core::Error::Kind::transport));
                EXPECT_EQ(std::filesystem::file_size(partial_of(2, big_size, "Samples")), cut_at);
                result = download(control);
            }
            ASSERT_TRUE(result) << result.error().text();
            expect_library();
            EXPECT_EQ(chunk_offsets(1), path.requested);
            size_t retries = 0;
            for (const auto& record : records)
                retries += record.phase == "retry-download";
            EXPECT_EQ(retries, path.retries);
        }
    }
}

struct ReportedDownloadTest : DownloadTest {
    std::string report = temp / "report.json";
    void SetUp() override { setenv("VT_DOWNLOAD_DIAGNOSTICS_REPORT", report.c_str(), 1); }
    void TearDown() override { unsetenv("VT_DOWNLOAD_DIAGNOSTICS_REPORT"); }
    Json read_report() const { return Json::parse(vantoria_test::read_file(report)); }
};

TEST_F(ReportedDownloadTest, ReportsAnInterruptedAndThenACompleteDownload) {
    service.publish(library("inline"));
    Control control;
    auto cancelled = download(control, [&](const Progress& record) {
        if (record.phase == "download" && record.file == "Samples/big.ncw") control.cancel();
    });
    ASSERT_FALSE(cancelled);
    Json first = read_report();
    EXPECT_EQ(first["status"], "interrupted");
    EXPECT_EQ(first["legacy_blocks"], 2);
    EXPECT_EQ(first["binary_blocks"], 0);
    EXPECT_EQ(first["downloaded_bytes"], 3000 + 8388608);
    EXPECT_GT(first["seconds"]["legacy_base64_decode"].get<double>(), 0);

    service.publish(library("binary"));
    Control again;
    MUST(download(again));
    Json second = read_report();
    EXPECT_EQ(second["status"], "download_complete");
    EXPECT_EQ(second["schema"], 1);
    EXPECT_EQ(second["binary_blocks"], 2);
    EXPECT_EQ(second["legacy_blocks"], 0);
    EXPECT_EQ(second["requests"], 2);
    EXPECT_EQ(second["downloaded_bytes"], big_size - 8388608);
    EXPECT_EQ(second["largest_block_bytes"], 8388608);
    for (const char* timed : {"signing", "http_until_headers", "response_body", "disk_write",
                              "disk_flush", "file_verification"})
        EXPECT_GT(second["seconds"][timed].get<double>(), 0) << timed;
}

// A reply whose head comes at once and whose body stalls puts the stall in "response_body",
// for central requests and storage fetches alike.
TEST_F(ReportedDownloadTest, AStalledBodyCountsAsBodyTime) {
    using namespace std::chrono_literals;
    Client& client = open();
    for (bool storage : {false, true}) {
        SCOPED_TRACE(storage ? "storage fetch" : "central request");
        {
            auto session = vantoria_desktop::download_metrics::Session::start();
            Fault stall;
            stall.stall_body = 1500ms;
            if (storage) {
                stall.storage = true;
                service.script(stall);
                auto block = client.r2_block(service.storage_authorization(product, 0, 0), 0, 3000);
                ASSERT_TRUE(block && *block);
                EXPECT_EQ(**block, expected(1, 3000));
            } else {
                stall.status = 200;
                stall.content_type = "application/octet-stream";
                stall.body = expected(1, 3000);
                stall.headers = {{"X-VT-Offset", "0"}};
                service.script(stall);
                MUST(client.exchange({{"op", "chunk"}, {"encoding", "binary"}}, true));
            }
        }
        Json seconds = read_report()["seconds"];
        EXPECT_LT(seconds["http_until_headers"].get<double>(), 1.0);
        EXPECT_GE(seconds["response_body"].get<double>(), 1.4);
    }
}

}  // namespace
