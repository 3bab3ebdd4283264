#pragma once
// An elevation backend for tests: scripted answers to the administrator prompt, a record of
// what was asked, and a launcher of the test's choosing.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/src/platform/elevation/elevation.hpp"

namespace vantoria_test {

namespace elevation = vantoria_desktop::platform::elevation;

struct ElevationScript {
    std::mutex lock;
    std::deque<int32_t> answers;  // what each prompt answers, in order; 0 once they run out
    int prompts = 0;
    int releases = 0;
    std::vector<std::vector<std::string>> launches;
    std::function<void()> on_prompt;  // runs on the asking thread while the prompt is shown
    // Starts the launch command; by default the launch is refused.
    std::function<std::expected<elevation::Launched, int32_t>(const std::vector<std::string>&)>
        launcher;
};

// Installs a double over `script` for the lifetime of this object, then the root backend again.
class ScopedElevation {
  public:
    explicit ScopedElevation(std::shared_ptr<ElevationScript> script);
    ~ScopedElevation();
    ScopedElevation(const ScopedElevation&) = delete;
    ScopedElevation& operator=(const ScopedElevation&) = delete;
};

}  // namespace vantoria_test
