/*
 * Stands in for the elevation backend and plays from an ElevationScript that the test shares with
 * it. Each call records itself and takes its answer under the script's lock, while the test's
 * callbacks run after the lock is released.
 */
#include "tests/support/main_thread/elevation_double.hpp"

#include "desktop/src/activation/authorization.hpp"

namespace vantoria_test {

namespace {

class Double : public elevation::Backend {
  public:
    explicit Double(std::shared_ptr<ElevationScript> script) : script_(std::move(script)) {}

    int32_t obtain() override {
        std::function<void()> shown;
        int32_t answer = 0;
        {
            // The callback is copied here and called below without the lock: the mutex isn't
            // recursive, so a callback that locked the script would otherwise deadlock.
            std::lock_guard guard(script_->lock);
            ++script_->prompts;
            shown = script_->on_prompt;
            if (!script_->answers.empty()) {
                answer = script_->answers.front();
                script_->answers.pop_front();
            }
        }
        if (shown) shown();
        return answer;
    }
    void release() override {
        std::lock_guard guard(script_->lock);
        ++script_->releases;
    }
    std::expected<elevation::Launched, int32_t> launch(
        const std::vector<std::string>& argv) override {
        decltype(script_->launcher) launcher;
        {
            std::lock_guard guard(script_->lock);
            // Recorded before the launcher is looked at, so refused launches are listed too.
            script_->launches.push_back(argv);
            launcher = script_->launcher;
        }
        if (!launcher) return std::unexpected(elevation::status_tool_failed);
        return launcher(argv);
    }

  private:
    std::shared_ptr<ElevationScript> script_;
};

}  // namespace

ScopedElevation::ScopedElevation(std::shared_ptr<ElevationScript> script) {
    vantoria_desktop::activation::use_backend(std::make_unique<Double>(std::move(script)));
}

// Puts back the root backend, not the one installed before, so nested scopes don't restore the
// outer double.
ScopedElevation::~ScopedElevation() {
    vantoria_desktop::activation::use_backend(elevation::root_backend());
}

}  // namespace vantoria_test
