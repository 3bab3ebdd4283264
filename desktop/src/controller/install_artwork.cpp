// The artwork step of an installation: the catalogue picture (a data address of the entry, else
// the built-in picture of the product), the optional wallpaper, tile and banner, and Kontakt's
// browser artwork made from them.
#include "core/src/account_storage/atomic.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/browser/render.hpp"
#include "desktop/src/bundled/bundled.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/fields.hpp"
#include "desktop/src/controller/install.hpp"
#include "desktop/src/platform_paths/platform_paths.hpp"

namespace vantoria_desktop::controller {

namespace {

using vantoria_core::fail;
using vantoria_core::paths::join;
using Picture = std::optional<std::string>;

constexpr size_t wallpaper_limit = 2'097'152;
constexpr size_t webp_text_limit = 2'800'000;
constexpr std::string_view image_address = "data:image/";
constexpr std::string_view webp_address = "data:image/webp;base64,";
constexpr std::string_view base64_mark = ";base64,";

constexpr const char* invalid_image_message = "Imagem inválida";
constexpr const char* no_image_message = "Imagem da biblioteca indisponível.";
constexpr const char* invalid_wallpaper_message = "Wallpaper inválido";
constexpr const char* wallpaper_too_large_message = "Wallpaper excede o limite";
constexpr const char* invalid_webp_message = "Imagem WebP inválida";

// The bytes of the Base64 text after the first ";base64," of a data address.
Picture decoded_after_mark(std::string_view address) {
    size_t at = address.find(base64_mark);
    if (at == std::string_view::npos) return std::nullopt;
    return vantoria_core::encoding::base64_decode(address.substr(at + base64_mark.size()));
}

// A text member that is present and not empty.
Picture filled_text(const Json& entry, std::string_view name) {
    auto value = text_if(entry, name);
    if (value && value->empty()) value.reset();
    return value;
}

Result<std::string> catalogue_picture(uint32_t id, const Json& entry) {
    auto image = text_if(entry, "image");
    if (image && image->starts_with(image_address)) {
        auto bytes = decoded_after_mark(*image);
        if (!bytes) return fail(invalid_image_message);
        TRY(browser::render(*bytes));
        return std::move(*bytes);
    }
    auto builtin = bundled::asset("assets/" + std::to_string(id) + ".png");
    if (!builtin) return fail(no_image_message);
    return std::string(reinterpret_cast<const char*>(builtin->data()), builtin->size());
}

Result<Picture> wallpaper(const Json& entry) {
    auto text = filled_text(entry, "kontakt_wallpaper");
    if (!text) return Picture();
    auto bytes = decoded_after_mark(*text);
    if (!bytes) return fail(invalid_wallpaper_message);
    if (bytes->size() > wallpaper_limit) return fail(wallpaper_too_large_message);
    return bytes;
}

// The tile or the banner: a WebP data address when given.
Result<Picture> webp_picture(const Json& entry, std::string_view name) {
    auto text = filled_text(entry, name);
    if (!text) return Picture();
    if (!text->starts_with(webp_address)) return fail(invalid_webp_message);
    std::string_view encoded = std::string_view(*text).substr(webp_address.size());
    if (encoded.size() > webp_text_limit) return fail(vantoria_core::messages::image_too_large);
    auto bytes = vantoria_core::encoding::base64_decode(encoded);
    if (!bytes) return fail(invalid_webp_message);
    return bytes;
}

}  // namespace

Result<std::vector<uint32_t>> install_artwork(App& app, uint32_t id, const Json& entry,
                                              const Metadata& record, const std::string& library) {
    const std::string picture = TRY(catalogue_picture(id, entry));
    const std::string picture_file =
        TRY(app.account_root().file("catalog-image-" + std::to_string(id) + ".png"));
    TRY(vantoria_core::account_storage::atomic(picture_file, picture));
    const Picture paper = TRY(wallpaper(entry));
    const Picture tile = TRY(webp_picture(entry, "kontakt_tile"));
    const Picture banner = TRY(webp_picture(entry, "kontakt_banner"));
    const std::string home = TRY(platform_paths::user_home());
    const auto& artwork = app.services().artwork;
    if (!artwork) return fail(unavailable_message);
    return artwork->install({.record = record,
                             .product = id,
                             .library = library,
                             .home = home,
                             .ownership = join(app.root(), "modern-browser"),
                             .catalogue_picture = picture_file,
                             .wallpaper = paper,
                             .tile = tile,
                             .banner = banner});
}

}  // namespace vantoria_desktop::controller
