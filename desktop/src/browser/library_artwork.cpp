#include "desktop/src/browser/library_artwork.hpp"

#include "core/src/files/files.hpp"
#include "core/src/json/json.hpp"
#include "core/src/random/random.hpp"
#include "desktop/src/browser/artwork.hpp"
#include "desktop/src/browser/render.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/identity.hpp"
#include "desktop/src/kontakt/inspect.hpp"
#include "desktop/src/platform/unicode/unicode.hpp"
#include "privileged/diagnostics/diagnostics.hpp"
#include "privileged/kontakt/files.hpp"

namespace vantoria_desktop::browser {
namespace {

using vantoria_core::fail;
using vantoria_core::json::Json;

constexpr uint64_t max_read = 16777216;
constexpr const char* reserved = "Artwork reservado para outra biblioteca.";
constexpr const char* owned_elsewhere = "Artwork pertence a outra instalação.";
constexpr const char* unreadable = "Histórico do navegador inválido.";

// The library's own artwork folders, in the order they are searched.
constexpr const char* library_art_folders[] = {"Browser Artwork", "Resources/Browser Artwork"};
constexpr const char* wallpapers[] = {"wallpaper.png", "Wallpaper.png", "wallpaper.jpg",
                                      "Wallpaper.jpg"};

// The steps of writing one artwork file, as the checks of its support code.
enum Check : uint16_t { path_check = 1, present_read = 2, move_aside = 3, file_write = 4 };

using vantoria_core::files::exists;
using vantoria_core::files::is_file;
using vantoria_core::files::is_folder;

// The damaged ownership record is set aside beside itself and the failure names it; the next
// run starts a new record, which each library's next installation or relocation fills again.
Result<Json> set_aside_owners(const std::string& path, const std::string& message) {
    TRY(kontakt::set_aside(path));
    return fail(kontakt::naming(message, path));
}

// The ownership record: one object with a member per library; a file holding null is empty.
Result<Json> read_owners(const std::string& path) {
    auto read = read_json(path);
    if (!read && read.error().is(vantoria_core::Error::Kind::malformed))
        return set_aside_owners(path, unreadable);
    Json owners = TRY(std::move(read));
    if (owners.is_null()) return Json::object();
    if (!owners.is_object()) return set_aside_owners(path, kontakt::not_an_object_message);
    return owners;
}

Result<void> write_owners(const std::string& path, const Json& owners) {
    return vantoria_privileged::kontakt::replace(path, vantoria_core::json::dump(owners));
}

std::string member_name(const Metadata& record) {
    return platform::unicode::lower_case(record.name);
}

Json member(const std::string& library, uint32_t product) {
    return Json{{"library", library}, {"product", product}};
}

// A member belongs to an installation when it names the same product (a whole number written
// without sign, fraction or exponent) and the same library folder.
bool belongs_to(const Json& entry, uint32_t product, const std::string& library) {
    if (!entry.is_object()) return false;
    const auto id = entry.find("product");
    const auto folder = entry.find("library");
    return id != entry.end() && id->is_number_unsigned() && id->get<uint64_t>() == product &&
           folder != entry.end() && folder->is_string() &&
           folder->get_ref<const std::string&>() == library;
}

bool same_product(const Json& entry, uint32_t product) {
    const Json* id = entry.is_object() ? vantoria_core::json::member(entry, "product") : nullptr;
    return id && id->is_number_unsigned() && id->get<uint64_t>() == product;
}

// Whose the library's artwork is, by its member: the artwork is a library's, not an account's
// or a product number's, and the member is told by the folder it names and the library that
// folder holds now.
enum class Holder {
    none,             // no member
    this_folder,      // the member names the installation's own folder
    stale,            // it names no folder holding a library of this name now: it blocks nothing
    same_library,     // another installation of this library holds it (another account's)
    another_library,  // another library of the same name holds it
};

Holder holder_of(const Json& owners, const std::string& name, uint32_t product,
                 const Metadata& record, const std::string& library) {
    if (!owners.contains(name)) return Holder::none;
    const Json& entry = owners.at(name);
    const Json* named = entry.is_object() ? vantoria_core::json::member(entry, "library") : nullptr;
    if (!named || !named->is_string()) return Holder::stale;
    const std::string& folder = named->get_ref<const std::string&>();
    if (folder == library) return Holder::this_folder;
    if (kontakt::holds(folder, kontakt::Identity::of(record))) return Holder::same_library;
    // The product's own member, or one whose folder holds no library of this name now, was
    // left over by an installation that moved or went away without taking it along.
    const auto there = kontakt::library_at(folder);
    if (same_product(entry, product) || !there || platform::unicode::lower_case(*there) != name)
        return Holder::stale;
    return Holder::another_library;
}

// A refusal of the member that another installation holds, naming that installation's folder
// (the ownership record itself where the member names none).
vantoria_core::Error taken(const char* message, const Json& owners, const std::string& name,
                           const std::string& path) {
    const Json* entry = owners.is_object() ? vantoria_core::json::member(owners, name) : nullptr;
    const Json* folder = entry ? vantoria_core::json::member(*entry, "library") : nullptr;
    return kontakt::naming(
        message, folder && folder->is_string() ? folder->get_ref<const std::string&>() : path);
}

// Whether a removal or a move of the installation may take the member along: it is the
// installation's own, or stale. One that another installation of the library holds stays, and
// refuses the removal as another library's does.
bool removable(Holder holder) {
    return holder == Holder::none || holder == Holder::this_folder || holder == Holder::stale;
}

// The ownership record, refused when another installation holds the library's artwork.
Result<Json> owners_for(const Metadata& record, uint32_t product, const std::string& path) {
    Json owners = TRY(read_owners(path));
    if (!removable(holder_of(owners, member_name(record), product, record, record.library)))
        return fail(taken(owned_elsewhere, owners, member_name(record), path));
    return owners;
}

// The first of the library's ready-made artwork files: the target names in its artwork
// folders, in order.
std::optional<std::string> ready_made(const std::string& library) {
    for (const char* folder : library_art_folders)
        for (const Target& target : targets) {
            std::string path = library + "/" + folder + "/" + std::string(target.name);
            if (is_file(path)) return path;
        }
    return std::nullopt;
}

std::optional<std::string> wallpaper_file(const std::string& library) {
    for (const char* name : wallpapers)
        if (is_file(library + "/" + name)) return library + "/" + name;
    return std::nullopt;
}

struct Source {
    std::string picture;
    bool from_files;  // a file of the library or the catalogue picture
};

Result<Source> source_picture(const std::string& library, const std::string& catalogue_picture,
                              const std::optional<std::string>& wallpaper) {
    if (wallpaper) return Source{*wallpaper, false};
    std::vector<std::string> embedded = embedded_pngs(TRY(kontakt::nicnt_bytes(library)));
    if (embedded.size() == 1) return Source{std::move(embedded.front()), false};
    const std::string path =
        ready_made(library).value_or(wallpaper_file(library).value_or(catalogue_picture));
    return Source{TRY(vantoria_privileged::kontakt::read(path, max_read)), true};
}

// Each of the library's own artwork files stands in for the picture rendered under its name.
Result<void> prefer_ready_made(Rendered& pictures, const std::string& library) {
    for (auto& [name, bytes] : pictures) {
        for (const char* folder : library_art_folders) {
            const std::string path = library + "/" + folder + "/" + name;
            if (!exists(path)) continue;
            for (auto& [own_name, own_bytes] :
                 TRY(render(TRY(vantoria_privileged::kontakt::read(path, max_read)))))
                if (own_name == name) bytes = std::move(own_bytes);
            break;
        }
    }
    return {};
}

Result<Rendered> pictures_for(const std::string& library, const std::string& catalogue_picture,
                              const std::optional<std::string>& wallpaper) {
    const Source source = TRY(source_picture(library, catalogue_picture, wallpaper));
    Rendered pictures = TRY(render(source.picture));
    if (source.from_files) TRY(prefer_ready_made(pictures, library));
    return pictures;
}

// Writes the `item`-th artwork file unless it already holds `bytes`; a changed file is moved
// aside first. A failure is reported by its support code only.
Result<void> write_picture(const std::string& path, const std::string& bytes, uint64_t item,
                           const std::string& backup_id, const IdleCheck& idle) {
    TRY(idle());
    const auto step = [item](Check check) {
        return diagnostics::Diagnostic{artwork_area, item, check};
    };
    TRY(step(path_check).diagnostic(vantoria_privileged::kontakt::safe(path, true)));
    if (exists(path)) {
        if (TRY(step(present_read)
                    .diagnostic(vantoria_privileged::kontakt::read(path, max_read))) == bytes)
            return {};
        TRY(step(move_aside).diagnostic(park(path, backup_id, idle)));
    }
    TRY(step(file_write).diagnostic(vantoria_privileged::kontakt::replace(path, bytes)));
    return {};
}

}  // namespace

Result<std::vector<uint32_t>> install(const ArtworkInstall& request, const IdleCheck& idle) {
    const auto& [record, product, library, home, ownership, catalogue_picture, wallpaper, tile,
                 banner] = request;
    TRY(idle());
    const std::string owners_path = ownership + "/" + owners_file;
    TRY(vantoria_privileged::kontakt::safe(owners_path, true));
    Json owners = TRY(read_owners(owners_path));
    const std::string name = member_name(record);
    // Another installation of this library gives the artwork over, as Kontakt's records follow
    // the library to the folder installed last.
    if (holder_of(owners, name, product, record, record.library) == Holder::another_library)
        return fail(taken(reserved, owners, name, owners_path));

    const std::string folder = TRY(artdir(art_root(), record.name));
    Rendered pictures = TRY(pictures_for(library, catalogue_picture, wallpaper));
    TRY(apply_explicit_assets(pictures, tile, banner));

    // An installed banner never stays in both forms.
    const std::string backup_id = vantoria_core::random::uuid_v4();
    const std::string other_banner = folder + "/" + (banner ? banner_png : banner_webp);
    if (exists(other_banner)) {
        TRY(vantoria_privileged::kontakt::safe(other_banner, false));
        TRY(park(other_banner, backup_id, idle));
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto& [file, bytes] = pictures[i];
        TRY(write_picture(folder + "/" + file, bytes, i + 1, backup_id, idle));
    }

    owners[name] = member(record.library, product);
    TRY(write_owners(owners_path, owners));
    return refresh(record.xml, home, idle);
}

Result<void> relocate(const Metadata& old_record, const Metadata& new_record, uint32_t product,
                      const std::string& home, const std::string& ownership,
                      const IdleCheck& idle) {
    const std::string owners_path = ownership + "/" + owners_file;
    TRY(vantoria_privileged::kontakt::safe(owners_path, true));
    Json owners = TRY(read_owners(owners_path));
    const std::string name = member_name(old_record);
    // A relocation that stopped after this step finds the member at the new folder already.
    Holder holder = holder_of(owners, name, product, old_record, old_record.library);
    if (holder != Holder::none && belongs_to(owners[name], product, new_record.library))
        holder = Holder::this_folder;
    if (!removable(holder)) return fail(taken(owned_elsewhere, owners, name, owners_path));
    if (owners.contains(name)) {
        owners[name] = member(new_record.library, product);
        TRY(write_owners(owners_path, owners));
    }
    TRY(refresh(new_record.xml, home, idle));
    return {};
}

Result<std::vector<uint32_t>> uninstall(const Metadata& record, uint32_t product,
                                        const std::string& home, const std::string& ownership,
                                        const IdleCheck& idle) {
    TRY(idle());
    const std::string owners_path = ownership + "/" + owners_file;
    Json owners = TRY(owners_for(record, product, owners_path));
    const std::string name = member_name(record);
    if (owners.contains(name)) {
        const std::string folder = TRY(artdir(art_root(), record.name));
        const std::string backup_id = vantoria_core::random::uuid_v4();
        for (const Target& target : targets) {
            const std::string path = folder + "/" + std::string(target.name);
            if (exists(path)) TRY(park(path, backup_id, idle));
        }
        owners.erase(name);
        TRY(write_owners(owners_path, owners));
    }
    return refresh(record.xml, home, idle);
}

Result<void> check_uninstall(const Metadata& record, uint32_t product,
                             const std::string& ownership) {
    TRY(owners_for(record, product, ownership + "/" + owners_file));
    return {};
}

}  // namespace vantoria_desktop::browser
