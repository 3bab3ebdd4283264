// The preset transform of the sample-reference rewrite on any preset bytes, with a sample
// source that resolves every name inside a fixed library. A rewritten preset passes the
// verification of the second walk.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/indexing/rewrite.hpp"

using namespace vantoria_core;

namespace {
struct Stub : indexing::SampleSource {
    std::string top = "/library";
    const std::string& root() const override { return top; }
    Result<std::string> resolve(const sample_paths::SamplePath& path) override {
        const auto name = path.basename();
        if (!name || name->empty() || name->find('/') != std::string_view::npos) {
            return fail("Sample não resolvido");
        }
        return "/library/Samples/Drums/" + std::string(*name);
    }
    Result<int64_t> modification_time(const std::string&) override { return 1700000000; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view preset(reinterpret_cast<const char*>(data), size);
    Stub stub;
    indexing::PresetRewrite rewrite(stub, std::vector<std::string_view>{"Instruments"});
    const auto out = rewrite(preset);
    if (!out) return 0;
    indexing::Verification verification(rewrite.expected_table());
    const auto checked = verification(*out);
    if (!checked || *checked != *out || !verification.verified()) __builtin_trap();
    return 0;
}
