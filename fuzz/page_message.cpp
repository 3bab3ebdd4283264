// Whatever a page posts, the filter and the dispatcher take it without an internal fault: the
// dispatcher runs on the main thread, where a fault would end the application.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/src/bridge/page.hpp"
#include "desktop/src/dispatcher/dispatcher.hpp"

namespace {

using namespace vantoria_desktop;

struct Quiet : dispatcher::Effects {
    void push(Json event) override { (void)bridge::push_script(event); }
    std::optional<std::string> pick_folder(const std::string&, const std::string&) override {
        return "/Users/Shared";
    }
    vantoria_core::Result<void> open_purchase() override { return {}; }
    void release_authorization() override {}
    void exit() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto command = bridge::accept_page_message(bridge::start_page, body);
    if (!command) return 0;
    Quiet effects;
    auto [requests, receiver] = bridge::channel<controller::Request>();
    dispatcher::Dispatcher dispatcher(effects, std::move(requests));
    // A job with a question open, so that every action has something to act on.
    dispatcher.handle(Command{Json{{"action", "install"}, {"id", 1}}});
    auto [reply, answer] = bridge::channel<Json>();
    dispatcher.handle(Dialog{std::move(reply), {{"kind", "ask"}, {"buttons", {"Sim"}}}});
    dispatcher.handle(Command{*command});
    if (command->is_object()) dispatcher.handle(Dialog{bridge::Sender<Json>(), *command});
    dispatcher.handle(Finished{});
    return 0;
}
