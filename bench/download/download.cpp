// A generated library (four files, 512 MiB each unless VT_BENCH_FILE_MIB says otherwise)
// downloaded over loopback from the development service, in the binary and the object-storage
// forms, and a library of many small files (VT_BENCH_SMALL_FILES files of VT_BENCH_SMALL_BYTES
// bytes, default 10,000 of 64, 100 to a folder) in the binary form, each against curl doing the
// same work followed by `openssl dgst -sha256` of the files; and digest_file of a warm 1 GiB
// file against `openssl dgst -sha256`, each in a fresh process timed whole, interleaved.
//
// A download comparison runs VT_BENCH_ROUNDS rounds (default 5). Each round runs both sides,
// each in a fresh process, the side that goes first alternating from round to round:
// - the client: the tests' download child (Client::open, the signed manifest, one signed "chunk"
//   exchange per block, for the storage form the ranged GET it authorises, every block written
//   to its partial file, each file flushed, digested and renamed into place);
// - curl: a fresh process of this program that signs the same "chunk" requests with a device
//   key of its own (RSA-SHA256, fresh time and nonce each), has one curl run send them over one
//   connection (for the storage form, then one curl run per file fetch the blocks with the
//   headers the replies hand out; for the small files, one curl run sends every file's request
//   over one connection, each reply into its own file), flushes each file as the client does,
//   and runs openssl.
// The service runs in this process for both. Counters: the minimum, median and maximum seconds
// of each side, ratio (curl's median over the client's: above 1 the client is faster),
// MiB_per_s of the client's median, ms_per_file and curl_ms_per_file (each median over the
// files), peak_MiB (the client's largest resident set), spawn_ms (what starting and reaping one
// process costs the harness: /bin/true), and load1.
//
// Where a small file's time goes (2,000 files of 64 bytes, the client's download diagnostics
// report, VT_DOWNLOAD_DIAGNOSTICS_REPORT, on ext4 with a load near 50): with a flush right after
// each file, 10.3 ms a file, of which 6.2 the flush (each one a commit of the file system's
// journal), 2.2 the request until the reply's head (the service checks the signature), 0.5 the
// signature, 0.3 the digest read back, 0.2 the body and under 0.1 the write; the rest, about 0.8,
// goes to the folder checks, the partial file's opening and the rename. Curl paid 4.4 ms a file.
// Small files now wait in batches of 64 for their flushes, their writeback started as each is
// written: 5.3 ms a file, of which 2.9 the flushes, against curl's 6.2 in the same run; at 10,000
// files over 3 rounds, 5.9 ms a file (median 58.7 s, minimum 55.7) against curl's 6.0 (60.2 s,
// 58.8): ratio 1.03, peak 61 MiB.
// Besides the flushes, a small file's own steps were: its folder made and checked three times
// (made level by level, then every ancestor looked up and the path resolved; the digest checked
// the folders again), the partial file looked up twice and opened twice (to append, then to read
// it back, with a 1 MiB buffer allocated for a 64-byte file), the target looked up, the rename:
// about 40 system calls a file, 0.43 s of 3.15 s at 2,000 files. Now a folder is made and checked
// once for the files of it that follow one another, and the partial file is read back through
// the descriptor it was written with, into a buffer of its size. At 2,000 files, 5 rounds, load
// near 36 on 8 processors: the client 12.36 s median (10.71 minimum) against curl's 12.70 s
// (11.44), where before the change it was 15.49 s (12.29) against 16.00 s (10.44). Measured again
// at 2,000 files, 5 rounds, fresh processes interleaved, load near 15 on 8 processors: the client
// 6.68 s median (3.38 minimum) against curl's 6.31 s (3.53), 1.06x curl's median and 0.96x its
// minimum, 3.3 ms a file against curl's 3.2; peak 25 MiB.
//
// Where a large file's time goes (4 files of 128 MiB, binary form, 7 rounds, TMPDIR on the
// machine's shared ext4 disk with 7 other builds and test runs writing to it, load 47-60 on 16
// processors): each block was received, then written, then the next asked for, and each file was
// read back for its digest only after its flush. One run's diagnostics: 1.66 s until the
// replies' heads, 0.89 s their bodies, 0.84 s the writes, 1.14 s the flushes and 2.62 s the
// digest read back (SHA-256 without the processor's SHA instructions runs at about 200-290 MB/s
// here, as openssl's does). Client 9.25 s median (8.25 minimum) against curl's 9.52 s (8.83):
// 1.03x. Now a block that does not end its file is written and read back into the file's digest
// on a thread of its own while the next block is asked for and received, its writeback started
// as it is written, so that the file's flush finds it on its way; the digest is compared after
// the flush, as before. The transfer (2.0 s heads, 1.7 s bodies) and the write with its read-back
// (0.8 s and 3.7 s on the helper thread at load 55) now overlap: client 6.41 s median (6.13
// minimum) against curl's 9.72 s (8.92), 1.52x curl's median and 1.46x its minimum, load near 60.
// The price is one block more in memory while the next arrives: peak 32 MiB against 25 MiB.
// No idle disk was to be had on the shared machine for the idle figure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "bench/rounds/rounds.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/json/json.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/central/download.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
using Clock = std::chrono::steady_clock;

constexpr uint32_t product = 101;
constexpr const char* installation = "3c0d6f2a-9e41-4b7a-8d55-0f6e1c2b3a49";
constexpr uint64_t mib = 1024 * 1024;
constexpr int file_count = 4;
constexpr uint64_t block = 8 * mib;

uint64_t setting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

const uint64_t file_size = setting("VT_BENCH_FILE_MIB", 512) * mib;
const int rounds = static_cast<int>(setting("VT_BENCH_ROUNDS", 5));

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- the curl side, in a process of its own -------------------------------------------------

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

std::string hex(const unsigned char* bytes, size_t length) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string base64(const std::string& bytes) {
    return vantoria_core::encoding::base64_encode(bytes);
}

// A value inside double quotes of a curl configuration file.
std::string config_value(const std::string& value) {
    std::string text = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + "\"";
}

// The signed exchange of one request body: its headers, as the service checks them.
struct Signer {
    Key key;
    std::string public_key;

    explicit Signer(const std::string& pem_path) {
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem_path.c_str(), "r"), std::fclose);
        if (!file) throw std::runtime_error("cannot read the curl side's key");
        key.reset(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
        unsigned char* der = nullptr;
        int length = i2d_PUBKEY(key.get(), &der);
        public_key = base64(std::string(reinterpret_cast<char*>(der), length));
        OPENSSL_free(der);
    }

    std::string headers(const std::string& body) const {
        unsigned char random[32];
        RAND_bytes(random, sizeof random);
        unsigned char digest[32];
        unsigned int digest_length = 0;
        EVP_Digest(body.data(), body.size(), digest, &digest_length, EVP_sha256(), nullptr);
        std::string time = std::to_string(std::time(nullptr));
        std::string nonce = hex(random, sizeof random);
        std::string signing =
            "POST\n/client\n" + time + "\n" + nonce + "\n" + hex(digest, digest_length);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
        size_t length = 0;
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get());
        EVP_DigestSign(context.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char*>(signing.data()), signing.size());
        std::string proof(length, '\0');
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(proof.data()), &length,
                       reinterpret_cast<const unsigned char*>(signing.data()), signing.size());
        proof.resize(length);
        std::string text;
        for (const std::string& line :
             {std::string("User-Agent: Vantoria/0.9"),
              std::string("Content-Type: application/json"), "X-VT-Key: " + public_key,
              "X-VT-Time: " + time, "X-VT-Nonce: " + nonce, "X-VT-Proof: " + base64(proof)})
            text += "header = " + config_value(line) + "\n";
        return text;
    }
};

// The curl configuration that sends the signed "chunk" requests of one file's blocks (or of
// every file's, for the storage form, whose replies are one JSON document a line).
std::string chunk_requests(const Json& job, const Signer& signer, int first, int last) {
    std::string config;
    const bool each_to_its_file = job.value("small", false);
    for (int i = first; i < last; ++i) {
        for (uint64_t offset = 0; offset < job["size"].get<uint64_t>(); offset += block) {
            Json body = {{"op", "chunk"},
                         {"encoding", "binary"},
                         {"transport", "r2-v1"},
                         {"product", job["product"]},
                         {"installation", installation},
                         {"manifest", job["manifest"]},
                         {"file", i},
                         {"offset", offset},
                         {"machine", vantoria_devservice::test_machine}};
            std::string text = vantoria_core::json::dump(body);
            if (!config.empty()) config += "next\n";
            config += "url = " + config_value(job["base_url"].get<std::string>() + "/client") +
                      "\n" + "cacert = " + config_value(job["ca"].get<std::string>()) + "\nfail\n" +
                      signer.headers(text) + "data-binary = " + config_value(text) + "\n";
            if (job["form"] == "storage") config += "write-out = \"\\n\"\n";
            if (each_to_its_file)
                config +=
                    "output = " +
                    config_value(job["folder"].get<std::string>() + "/part-" + std::to_string(i)) +
                    "\n";
        }
    }
    return config;
}

// The curl configuration that fetches the blocks that storage replies authorise.
std::string storage_requests(const Json& job, const std::vector<Json>& replies) {
    std::string config;
    for (const Json& reply : replies) {
        if (!config.empty()) config += "next\n";
        config += "url = " + config_value(reply["url"].get<std::string>()) +
                  "\ncacert = " + config_value(job["ca"].get<std::string>()) +
                  "\nfail\nuser-agent = \"Vantoria/1.0\"\n";
        for (const char* name : {"range", "if-match", "x-vt-download-proof"})
            config +=
                "header = " +
                config_value(name + std::string(": ") + reply["headers"][name].get<std::string>()) +
                "\n";
    }
    return config;
}

bool curl(const std::string& config_path, const std::string& config, const std::string& out) {
    std::ofstream(config_path) << config;
    return vantoria_bench::run({"curl", "-sS", "-K", config_path}, out, config_path + ".err");
}

bool flush(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool flushed = ::fdatasync(fd) == 0;
    ::close(fd);
    return flushed;
}

int curl_side(const std::string& job_path) {
    auto job = vantoria_core::json::parse(read_text(job_path));
    if (!job) return 2;
    Signer signer((*job)["key"].get<std::string>());
    std::string folder = (*job)["folder"].get<std::string>();
    const int count = (*job)["count"].get<int>();
    auto part = [&](int i) { return folder + "/part-" + std::to_string(i); };
    if ((*job).value("small", false)) {
        // Every file's one block over one connection, each into its own file.
        if (!curl(folder + "/chunks", chunk_requests(*job, signer, 0, count), "/dev/null"))
            return 1;
    } else if ((*job)["form"] == "binary") {
        for (int i = 0; i < count; ++i)
            if (!curl(folder + "/chunks-" + std::to_string(i),
                      chunk_requests(*job, signer, i, i + 1), part(i)))
                return 1;
    } else {
        std::string replies_path = folder + "/replies";
        if (!curl(folder + "/chunks", chunk_requests(*job, signer, 0, count), replies_path))
            return 1;
        std::ifstream replies_file(replies_path);
        std::vector<Json> replies;
        for (std::string line; std::getline(replies_file, line);)
            replies.push_back(Json::parse(line));
        size_t per_file = replies.size() / count;
        for (int i = 0; i < count; ++i) {
            std::vector<Json> mine(replies.begin() + i * per_file,
                                   replies.begin() + (i + 1) * per_file);
            if (!curl(folder + "/blocks-" + std::to_string(i), storage_requests(*job, mine),
                      part(i)))
                return 1;
        }
    }
    for (int i = 0; i < count; ++i)
        if (!flush(part(i))) return 1;
    std::vector<std::string> argv = {"openssl", "dgst", "-sha256"};
    for (int i = 0; i < count; ++i)
        argv.push_back(part(i));
    return vantoria_bench::run(argv, folder + "/digests", folder + "/digests.err") ? 0 : 1;
}

// ---- the comparison ----------------------------------------------------------------------

// A library of `count` files of `size` bytes each, published with its files' digests computed
// once.
struct Library {
    uint32_t product;
    std::string folder;
    int count;
    uint64_t size;
    Json files;  // the manifest's entries
    Json manifest_id;
    Json publish_as;

    Library(vantoria_devservice::DevService& service, uint32_t id, std::string name, int files_in,
            uint64_t file_bytes, int per_folder)
        : product(id), folder(std::move(name)), count(files_in), size(file_bytes) {
        publish_as = {{"product", product}, {"folder", folder}, {"files", Json::array()}};
        for (int i = 0; i < count; ++i)
            publish_as["files"].push_back({{"path", "Samples/" + std::to_string(i / per_folder) +
                                                        "/part-" + std::to_string(i) + ".ncw"},
                                           {"size", size},
                                           {"seed", 40 + i}});
        service.publish(publish_as);
        Json manifest = service.manifest(product, installation);
        files = manifest["files"];
        manifest_id = manifest["id"];
        for (int i = 0; i < count; ++i)
            publish_as["files"][i]["sha256"] = files[i]["sha256"];
    }
    uint64_t bytes() const { return size * static_cast<uint64_t>(count); }
};

// The service with the two libraries, a device key in the client's keychain, and another one for
// the curl side.
struct Bench {
    vantoria_test::TempDir temp;
    vantoria_devservice::DevService service{vantoria_devservice::seeded()};
    Library large{service, product, "Grande", file_count, file_size, file_count};
    Library small{service,
                  product + 1,
                  "Pequena",
                  static_cast<int>(setting("VT_BENCH_SMALL_FILES", 10'000)),
                  setting("VT_BENCH_SMALL_BYTES", 64),
                  100};
    Json keychain_items = Json::array();
    std::string curl_key = temp / "curl-key.pem";
    std::string ca = temp / "ca.pem";

    Bench() {
        auto keychain = std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>();
        // Only makes the device key; the timed runs open the client again and check it.
        (void)vantoria_desktop::central::Client::open(
            temp / "data", vantoria_devservice::client_settings(service, keychain));
        for (const auto& [item, secret] : keychain->items())
            keychain_items.push_back({item.first, item.second, secret});
        Key key(EVP_RSA_gen(2048));
        std::unique_ptr<FILE, int (*)(FILE*)> pem(std::fopen(curl_key.c_str(), "w"), std::fclose);
        PEM_write_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::ofstream(ca) << service.ca_pem();
    }
    void publish(const Library& library, const std::string& form) {
        Json published = library.publish_as;
        published["form"] = form;
        service.publish(published);
    }
    std::string target(const Library& library) const {
        return temp / ("Libraries/" + library.folder);
    }
    std::string curl_folder() const { return temp / "curl"; }
    void clear() const {
        std::filesystem::remove_all(temp / "Libraries");
        std::filesystem::remove_all(temp / "data");
        std::filesystem::remove_all(curl_folder());
        std::filesystem::create_directories(curl_folder());
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

// The seconds of one side's runs, and for the client its largest resident set.
struct Side {
    vantoria_bench::Samples seconds;
    double peak_mib = 0;
};

// One run of the client in the download child; its peak resident set from its own report.
std::optional<std::string> client_run(Bench& b, const Library& library, Side& side) {
    auto endpoints = vantoria_devservice::endpoints(b.service);
    Json request = {{"base_url", endpoints.base_url},
                    {"storage_prefix", endpoints.storage_prefix},
                    {"server_key", vantoria_core::encoding::base64_encode(endpoints.server_key)},
                    {"ca_pem", endpoints.ca_pem},
                    {"data", b.temp / "data"},
                    {"target", b.target(library)},
                    {"product", library.product},
                    {"installation", installation},
                    {"folder", library.folder},
                    {"keychain", b.keychain_items},
                    {"report_peak", true}};
    std::string request_path = b.temp / "request.json";
    std::string peak_path = b.temp / "peak.txt";
    std::ofstream(request_path) << request.dump();
    auto start = Clock::now();
    if (!vantoria_bench::run({VT_DOWNLOAD_CHILD, request_path}, "/dev/null", peak_path))
        return "the download child failed: " + read_text(peak_path);
    side.seconds.add(seconds_since(start));
    std::istringstream peak(read_text(peak_path));
    std::string word;
    double kib = 0;
    peak >> word >> kib;
    if (word != "peak_kib") return "the download child told no peak";
    side.peak_mib = std::max(side.peak_mib, kib / 1024);
    return std::nullopt;
}

std::optional<std::string> curl_run(Bench& b, const Library& library, const std::string& form,
                                    Side& side) {
    Json job = {{"base_url", b.service.base_url()},
                {"ca", b.ca},
                {"key", b.curl_key},
                {"form", form},
                {"product", library.product},
                {"manifest", library.manifest_id},
                {"size", library.size},
                {"count", library.count},
                {"small", &library == &b.small},
                {"folder", b.curl_folder()}};
    std::string job_path = b.temp / "curl-job.json";
    std::ofstream(job_path) << job.dump();
    auto start = Clock::now();
    if (!vantoria_bench::run({self_path(), "--curl-side", job_path}, "/dev/null",
                             b.temp / "curl-side.err"))
        return "the curl side failed: " + read_text(b.temp / "curl-side.err");
    side.seconds.add(seconds_since(start));
    std::istringstream digests(read_text(b.curl_folder() + "/digests"));
    std::string line;
    for (int i = 0; i < library.count; ++i)
        if (!std::getline(digests, line) || line.size() < 64 ||
            line.substr(line.size() - 64) != library.files[i]["sha256"])
            return "curl fetched other bytes";
    return std::nullopt;
}

void against_curl(benchmark::State& state, const Library& library, const std::string& form) {
    vantoria_bench::note_load(state);
    Bench& b = bench();
    b.publish(library, form);
    for (auto _ : state) {
        Side client, curl;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                b.clear();
                bool client_turn = (round + turn) % 2 == 0;
                auto failed =
                    client_turn ? client_run(b, library, client) : curl_run(b, library, form, curl);
                if (failed) return state.SkipWithError(failed->c_str());
            }
        }
        b.clear();
        client.seconds.report(state, "client_s");
        curl.seconds.report(state, "curl_s");
        state.counters["ratio"] = curl.seconds.median() / client.seconds.median();
        state.counters["MiB_per_s"] =
            static_cast<double>(library.bytes()) / mib / client.seconds.median();
        state.counters["ms_per_file"] = client.seconds.median() * 1000 / library.count;
        state.counters["curl_ms_per_file"] = curl.seconds.median() * 1000 / library.count;
        state.counters["peak_MiB"] = client.peak_mib;
        state.counters["spawn_ms"] = vantoria_bench::spawn_ms();
        state.SetIterationTime(client.seconds.median());
    }
}

void binary_against_curl(benchmark::State& state) {
    against_curl(state, bench().large, "binary");
}
void storage_against_curl(benchmark::State& state) {
    against_curl(state, bench().large, "storage");
}
void small_files_against_curl(benchmark::State& state) {
    against_curl(state, bench().small, "binary");
}

// A warm 1 GiB file.
std::string digest_input() {
    static std::string path = [] {
        std::string file = bench().temp / "digest-input";
        std::ofstream out(file, std::ios::binary);
        for (uint64_t offset = 0; offset < 1024 * mib; offset += block)
            out << vantoria_devservice::file_bytes(7, offset, block);
        out.close();
        vantoria_core::pipeline::Control control;
        // Warms the page cache only; the timed runs check the digest.
        (void)vantoria_desktop::central::digest_file(file, control, {});
        return file;
    }();
    return path;
}

// digest_file of one file in this process: its digest, on standard output.
int digest_side(const std::string& file) {
    vantoria_core::pipeline::Control control;
    auto digest = vantoria_desktop::central::digest_file(file, control, [](uint64_t) {});
    if (!digest) return std::fprintf(stderr, "%s\n", digest.error().text().c_str()), 1;
    std::printf("%s\n", digest->sha256.c_str());
    return 0;
}

// digest_file against `openssl dgst -sha256` on the warm file: each side a fresh process timed
// from its start to its end (both pay a process start), the sides' order rotating from round to
// round.
void digest_against_openssl(benchmark::State& state) {
    vantoria_bench::note_load(state);
    std::string file = digest_input();
    const std::vector<std::string> sides[] = {
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--digest-side", file},
        {"openssl", "dgst", "-sha256", file}};
    for (auto _ : state) {
        vantoria_bench::Samples seconds[2];
        bool ok = vantoria_bench::interleaved(vantoria_bench::rounds_or(5), 2, [&](int, int side) {
            auto start = Clock::now();
            bool ran = vantoria_bench::run(sides[side], "/dev/null", "/dev/null");
            seconds[side].add(seconds_since(start));
            return ran;
        });
        if (!ok) return state.SkipWithError("a side failed");
        seconds[0].report(state, "client_s");
        seconds[1].report(state, "openssl_s");
        state.counters["ratio"] = seconds[1].median() / seconds[0].median();
        state.counters["MiB_per_s"] = 1024 / seconds[0].median();
        state.counters["spawn_ms"] = vantoria_bench::spawn_ms();
        state.SetIterationTime(seconds[0].median());
    }
}

BENCHMARK(binary_against_curl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(storage_against_curl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(small_files_against_curl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(digest_against_openssl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--curl-side") == 0) return curl_side(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--digest-side") == 0) return digest_side(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
