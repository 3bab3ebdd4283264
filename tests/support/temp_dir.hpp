#pragma once
// Test helpers: a temporary folder removed afterwards, and unwrapping of results.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

// Writes a file (creating nothing else); fails the test on error.
void write_file(const std::string& path, std::string_view content);
// The whole content of a file; fails the test on error.
std::string read_file(const std::string& path);
// Names in a folder, sorted ("." and ".." left out).
std::vector<std::string> list_folder(const std::string& path);

}  // namespace vantoria_test

// Unwraps a Result in a test, failing the test with the message.
#define MUST(expr)                                                            \
    __extension__({                                                           \
        auto _vt_must = (expr);                                               \
        if (!_vt_must) {                                                      \
            ADD_FAILURE() << #expr << " failed: " << _vt_must.error().text(); \
            throw std::runtime_error(std::string("MUST failed: ") + #expr);   \
        }                                                                     \
        std::move(_vt_must).value();                                          \
    })
