#include "desktop/src/main/shell.hpp"

#include <unistd.h>

#include "desktop/src/activation/authorization.hpp"
#include "desktop/src/bridge/page.hpp"
#include "desktop/src/bundled/bundled.hpp"
#include "desktop/src/locale/locale.hpp"
#include "desktop/src/main/menu.hpp"
#include "desktop/src/main/open_purchase.hpp"
#include "desktop/src/main/send.hpp"
#include "desktop/src/page_failure/page_failure.hpp"
#include "desktop/src/platform/dialogs/dialogs.hpp"
#include "desktop/src/platform/images/images.hpp"
#include "embedded/app_icon.hpp"

namespace vantoria_desktop {

namespace {

using platform::webview::SchemeReply;

Json quit_command() {
    return Json{{"action", "quit"}};
}

void post_quit(const Proxy& proxy) {
    (void)proxy.post(Command{quit_command()});  // refused only when the loop has already ended
}

uint32_t read_u32(std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The icon's pixels, scaled from the application icon when the program was built: its width and
// height (32 bits each, little-endian), then 8-bit RGBA rows.
vantoria_core::Result<platform::images::Pixels> window_icon() {
    auto source = vantoria_core::embed::find(vantoria_embedded::app_icon(), "app_icon.rgba");
    if (!source || source->bytes.size() < 8) return vantoria_core::fail("Ícone ausente");
    platform::images::Pixels pixels;
    const uint32_t width = read_u32(source->bytes.first(4));
    const uint32_t height = read_u32(source->bytes.subspan(4, 4));
    const auto rgba = source->bytes.subspan(8);
    if (width == 0 || height == 0 || width > icon_box || height > icon_box ||
        rgba.size() != size_t{width} * height * 4)
        return vantoria_core::fail("Ícone ausente");
    pixels.width = static_cast<int>(width);
    pixels.height = static_cast<int>(height);
    pixels.rgba.assign(rgba.begin(), rgba.end());
    return pixels;
}

}  // namespace

SchemeReply serve_bundled(const std::string& address) {
    auto answer = bundled::answer(bundled::path_of(address));
    SchemeReply reply{answer.status, std::nullopt, answer.body};
    if (answer.content_type) reply.content_type = std::string(*answer.content_type);
    return reply;
}

std::string language_script(const std::string& language) {
    return "window.VT_SYSTEM_LANGUAGE = " + vantoria_core::json::dump(Json(language)) + ";";
}

Shell::Shell(ShellOptions options) : options_(std::move(options)) {}

Shell::~Shell() {
    platform::window::set_menu_receiver(nullptr);
    purchase_.reset();
    dispatcher_.reset();
    web_view_.reset();
    window_.reset();
    events_.reset();
}

vantoria_core::Result<std::unique_ptr<Shell>> Shell::build(ShellOptions options) {
    std::unique_ptr<Shell> shell(new Shell(std::move(options)));
    Shell& self = *shell;

    // The event loop and its user-event queue.
    TRY(platform::window::open_display());
    self.events_ = std::make_unique<bridge::UserEvents>([&self](Message message) {
        if (self.dispatcher_) self.dispatcher_->handle(std::move(message));
    });

    // The window with its icon.
    auto icon = TRY(window_icon());
    platform::window::Settings settings{"Vantoria",       window_width,      window_height,
                                        window_min_width, window_min_height, &icon};
    self.window_ = TRY(platform::window::Window::create(settings));

    // The menu bar, its handler and the close button, which asks for the same quit.
    self.menu_ = menu(*self.window_);
    platform::window::set_menu_receiver([menu_proxy = self.proxy()](const std::string& identifier) {
        if (identifier == quit_identifier) post_quit(menu_proxy);
    });
    self.window_->on_close_request([close_proxy = self.proxy()] { post_quit(close_proxy); });

    // The web view with its language script, private scheme, page messages and policies.
    platform::webview::Hooks hooks;
    hooks.start_scripts = {language_script(locale::language())};
    hooks.scheme = "vt";
    hooks.serve = self.options_.serve;
    hooks.message = [page_proxy = self.proxy()](const std::string& sender, std::string body) {
        if (auto command = bridge::accept_page_message(sender, body))
            (void)page_proxy.post(Command{std::move(*command)});  // the loop has ended
    };
    hooks.allow_navigation = [](const std::string& address) {
        return bridge::is_page_address(address);
    };
    hooks.replaced = [&self] {
        if (self.dispatcher_) self.dispatcher_->page_replaced();
    };
    hooks.loaded = [&self] {
        if (self.dispatcher_) self.dispatcher_->page_loaded();
    };
    self.web_view_ = TRY(platform::webview::WebView::create(*self.window_, std::move(hooks)));
    self.web_view_->load(self.options_.start_address.empty() ? std::string(bridge::start_page)
                                                             : self.options_.start_address);
    self.window_->show();

    // The request queue; the dispatcher holds its sending end.
    auto [requests, receiver] = bridge::channel<controller::Request>();
    self.requests_ = std::move(receiver);
    self.dispatcher_ = std::make_unique<dispatcher::Dispatcher>(self, std::move(requests));
    auto open = self.options_.open_purchase;
    self.purchase_ = std::make_unique<PurchaseOpener>(
        open ? std::move(open) : PurchaseOpener::Open(vantoria_desktop::open_purchase));
    return shell;
}

Proxy Shell::proxy() const {
    return events_->proxy();
}

bridge::Receiver<controller::Request> Shell::take_requests() {
    return std::move(requests_);
}

void Shell::run() {
    platform::window::run_loop();
}

void Shell::push(Json event) {
    send(*web_view_, std::move(event));
}

std::optional<std::string> Shell::pick_folder(const std::string& title,
                                              const std::string& initial) {
    return platform::dialogs::pick_folder(window_.get(), title, initial,
                                          {locale::text("Cancelar"), locale::text("Abrir")});
}

vantoria_core::Result<void> Shell::open_purchase() {
    // Refused while an opening runs: many presses open one browser.
    (void)purchase_->start([proxy = proxy()](vantoria_core::Result<void> opened) {
        if (opened) return;
        // Refused only when the loop has already ended, and then no page is left to tell.
        (void)proxy.post(Emit{page_failure::reporting(
            {{"type", "error"}, {"operation", "openPurchase"}}, opened.error())});
    });
    return {};
}

void Shell::release_authorization() {
    if (options_.release_authorization)
        options_.release_authorization();
    else
        rx_release_authorization();
}

void Shell::exit() {
    if (options_.exit) return options_.exit();
    // The controller thread may still be inside a call; nothing is torn down.
    _exit(0);
}

}  // namespace vantoria_desktop
