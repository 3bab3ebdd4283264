/*
 * Runs the whole life of a library's browser artwork in a private root: install, repeated install,
 * relocation and uninstall. The Library fixture holds the arguments of all three calls, and tests
 * change its fields between calls. An installation picks a source picture, renders three files
 * into the artwork folder, records the owner in owners.json and then moves Kontakt's caches aside.
 * The art root is shared by the libraries of one run, so cases that reuse a name clear their
 * folder afterwards.
 */
#include "desktop/src/browser/library_artwork.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/digest/digest.hpp"
#include "core/src/encoding/hex.hpp"
#include "core/src/json/json.hpp"
#include "desktop/src/browser/artwork.hpp"
#include "desktop/src/browser/render.hpp"
#include "tests/support/formats/nicnt_builder.hpp"
#include "tests/support/images/pictures.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace browser = vantoria_desktop::browser;
namespace pictures = vantoria_test::images;
namespace private_root = vantoria_test::private_root;
namespace fs = std::filesystem;
using vantoria_core::Result;
using vantoria_test::list_folder;
using vantoria_test::read_file;
using vantoria_test::TempDir;
using vantoria_test::write_file;
using Versions = std::vector<uint32_t>;

const std::string host_running = "Feche os aplicativos antes de continuar: cubase";
const std::string reserved = "Artwork reservado para outra biblioteca.";
const std::string owned_elsewhere = "Artwork pertence a outra instalação.";
// This is also the order in which the files are written and moved aside, so tests that stop
// halfway can tell which ones were reached.
const std::vector<std::string> artwork_names = {"NKS2_hardware_banner.png", "MST_artwork.png",
                                                "NKS2_software_tile.webp"};

// A small picture of one colour; every shade gives other rendered bytes.
std::string picture(uint8_t shade) {
    return pictures::png(12, 8, [shade](uint32_t, uint32_t) {
        return pictures::Colour{shade, 60, static_cast<uint8_t>(255 - shade)};
    });
}

std::string webp(uint8_t shade) {
    return pictures::webp(10, 6, [shade](uint32_t, uint32_t) {
        return pictures::Colour{shade, shade, 0};
    });
}

// Pictures are compared by their digests, which keeps failures readable.
std::string shown(const std::string& bytes) {
    // Short texts such as "already there" stay readable; longer content is cut to 16 hex digits,
    // which are the first 8 bytes of its digest.
    if (bytes.size() <= 32) return bytes;
    return "sha256 " +
           vantoria_core::encoding::hex(vantoria_core::digest::sha256(bytes)).substr(0, 16);
}

// The artwork `render` makes of `source`, in target order.
std::vector<std::string> rendered(const std::string& source) {
    std::vector<std::string> out;
    for (auto& entry : MUST(browser::render(source)))
        out.push_back(shown(entry.second));
    return out;
}

std::string content(const std::string& path) {
    // symlink_status looks at the name itself, so a link whose target is gone does not pass for a
    // missing file.
    return fs::exists(fs::symlink_status(path)) ? shown(read_file(path)) : "(none)";
}

// Parent folders are made as needed. The default content serves files whose presence alone
// matters, such as Kontakt's caches.
void put(const std::string& path, const std::string& bytes = "x") {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, bytes);
}

std::string outcome(const Result<Versions>& result) {
    return result ? "ok" : result.error().text();
}

std::string outcome(const Result<void>& result) {
    return result ? "ok" : result.error().text();
}

// A music-host check that reports a running host from its `fail_at`-th call on (never when 0),
// and runs `hook` with the number of every call.
struct Idle {
    // Counts across operations, so a test that reasons about a single one first assigns a fresh
    // Idle.
    int calls = 0;
    int fail_at = 0;
    std::function<void(int)> hook;

    browser::IdleCheck check() {
        // The closure points back to this object, so the counter is shared by the checks handed
        // out and the Idle must outlive them.
        return [this]() -> Result<void> {
            ++calls;
            // The hook runs before the verdict, so it can change the file system just ahead of the
            // step that the check guards.
            if (hook) hook(calls);
            if (fail_at != 0 && calls >= fail_at) return vantoria_core::fail(host_running);
            return {};
        };
    }
};

// A library with one NICNT, its user's home and the data root's ownership folder, in a fresh
// temporary folder; the artwork goes to the (private) art root.
struct Library {
    // Declared first because the paths below are built from it while the members are initialised,
    // in the order of their declaration.
    TempDir dir;
    std::string folder, home = dir / "home", ownership = dir / "data/modern-browser",
                        catalogue = dir / "catalog-image-7.png";
    browser::Metadata record;
    // The same number is written out in member(), so tests that compare with member() have to keep
    // it.
    uint32_t product = 7;
    Idle idle;

    explicit Library(const std::string& name = "Strings", const std::string& nicnt = "hints") {
        folder = dir / ("Libraries/" + name);
        // The default "hints" is no real NICNT content. It holds no picture either, so a plain
        // install falls through to the catalogue picture.
        put(folder + "/" + name + ".nicnt", nicnt);
        put(catalogue, picture(10));
        fs::create_directories(home);
        record.name = name;
        record.library = folder;
        // The SNPID names a cache file: A1B goes with KA1B.cache in the relocation test.
        record.xml = "<ProductHints><SNPID>A1B</SNPID></ProductHints>";
    }

    Result<Versions> install(const std::optional<std::string>& wallpaper = {},
                             const std::optional<std::string>& tile = {},
                             const std::optional<std::string>& banner = {}) {
        // The arguments are read from the fields at each call, so a test can change a field or a
        // file and simply install again.
        return browser::install({.record = record,
                                 .product = product,
                                 .library = folder,
                                 .home = home,
                                 .ownership = ownership,
                                 .catalogue_picture = catalogue,
                                 .wallpaper = wallpaper,
                                 .tile = tile,
                                 .banner = banner},
                                idle.check());
    }
    Result<Versions> uninstall() {
        return browser::uninstall(record, product, home, ownership, idle.check());
    }
    Result<void> relocate(const browser::Metadata& moved) {
        // The fixture's own record is the old place and stays unchanged; a test that goes on from
        // the new place assigns it itself.
        return browser::relocate(record, moved, product, home, ownership, idle.check());
    }

    // Uses the name as this record spells it. When an existing folder under another spelling is
    // used instead, the files have to be looked for through the library with that spelling.
    std::string art() const { return browser::art_root() + "/" + record.name; }
    std::vector<std::string> artwork() const {
        std::vector<std::string> out;
        for (const std::string& name : artwork_names)
            out.push_back(content(art() + "/" + name));
        return out;
    }
    // What the one backup folder of the artwork folder holds.
    std::vector<std::string> backed_up() const {
        const std::string backups = art() + "/.vt-browser-backups";
        if (!fs::exists(backups)) return {};
        const auto ids = list_folder(backups);
        // Each operation that moves something makes its own folder, so a test deletes earlier ones
        // before it asks. With any other number the text returned matches no expected list and
        // shows the count.
        if (ids.size() != 1) return {"backup folders: " + std::to_string(ids.size())};
        return list_folder(backups + "/" + ids[0]);
    }
    std::string owners() const {
        const std::string path = ownership + "/owners.json";
        return fs::exists(fs::symlink_status(path)) ? read_file(path) : "(none)";
    }
    void set_owners(const std::string& text) const { put(ownership + "/owners.json", text); }
    std::string member() const {
        // The key is the library's name in lower case, written out here, so this fits libraries
        // called "Strings" in whatever case.
        return R"("strings":{"library":")" + folder + R"(","product":7})";
    }
    std::string kontakt(int version) const {
        return home + "/Library/Application Support/Native Instruments/Kontakt " +
               std::to_string(version);
    }
};

TEST(LibraryArtwork, InstallAgainAndUninstall) {
    private_root::run([] {
        Library library;
        put(library.kontakt(7) + "/komplete.db3");
        // The other library's member has a text where a number belongs. It has to come through
        // install and uninstall untouched, so members are carried over as read and not rebuilt.
        library.set_owners(R"({"other lib":{"library":"/x","product":"kept as read"}})");

        // The result lists the Kontakt versions whose caches were moved aside.
        EXPECT_EQ(MUST(library.install()), Versions{7});
        EXPECT_EQ(library.artwork(), rendered(picture(10)));
        EXPECT_EQ(library.owners(), R"({"other lib":{"library":"/x","product":"kept as read"},)" +
                                        library.member() + "}");

        // The same artwork again: nothing is moved aside, the caches still are.
        put(library.kontakt(8) + "/komplete.db3-wal");
        // Version 7 is not reported again, as its cache went aside in the first run and has not
        // come back.
        EXPECT_EQ(MUST(library.install()), Versions{8});
        EXPECT_TRUE(library.backed_up().empty());

        // Changed artwork: the old files go aside before the new ones are written.
        put(library.catalogue, picture(90));
        MUST(library.install());
        EXPECT_EQ(library.artwork(), rendered(picture(90)));
        // All three files are in one folder: an installation uses a single backup folder for what
        // it replaces.
        EXPECT_EQ(library.backed_up(),
                  (std::vector<std::string>{"MST_artwork.png", "NKS2_hardware_banner.png",
                                            "NKS2_software_tile.webp"}));

        put(library.kontakt(7) + "/komplete.db3-shm");
        const std::string backups = library.art() + "/.vt-browser-backups";
        // Clears the folder left by the changed artwork, so that backed_up() sees just the one
        // that the uninstall makes.
        fs::remove_all(backups);
        EXPECT_EQ(MUST(library.uninstall()), Versions{7});
        EXPECT_EQ(library.artwork(), std::vector<std::string>(3, "(none)"));
        EXPECT_EQ(library.backed_up(),
                  (std::vector<std::string>{"MST_artwork.png", "NKS2_hardware_banner.png",
                                            "NKS2_software_tile.webp"}));
        // The library's own member is gone and the other one remains, so the file is rewritten and
        // not deleted.
        EXPECT_EQ(library.owners(), R"({"other lib":{"library":"/x","product":"kept as read"}})");

        // Without a member nothing is moved but the caches.
        put(library.art() + "/MST_artwork.png", "someone else's");
        put(library.kontakt(8) + "/komplete.db3");
        // With no member to prove ownership, the artwork found under the library's name is left
        // alone, while the cache of version 8 is still refreshed.
        EXPECT_EQ(MUST(library.uninstall()), Versions{8});
        EXPECT_EQ(read_file(library.art() + "/MST_artwork.png"), "someone else's");
    });
}

TEST(LibraryArtwork, FirstInstallMakesTheFolders) {
    private_root::run([] {
        Library library("Ünïcode Strings");
        // There is no Kontakt folder in this home, so no version is reported, and that is not an
        // error.
        EXPECT_TRUE(MUST(library.install()).empty());
        EXPECT_TRUE(fs::is_directory(library.ownership));
        // The key is folded to lower case beyond ASCII as well: "Ü" becomes "ü".
        EXPECT_EQ(library.owners(),
                  R"({"ünïcode strings":{"library":")" + library.folder + R"(","product":7}})");
        EXPECT_EQ(library.artwork(), rendered(picture(10)));
        // An existing folder named in another case is used under its own name.
        Library upper("ÜNÏCODE STRINGS");
        put(upper.catalogue, picture(200));
        MUST(upper.install());
        // Read through the first library, because the folder keeps its old spelling. The new shade
        // proves that the second installation wrote there.
        EXPECT_EQ(library.artwork(), rendered(picture(200)));
        EXPECT_EQ(list_folder(browser::art_root()), std::vector<std::string>{"Ünïcode Strings"});
    });
}

TEST(LibraryArtwork, SourcePictures) {
    private_root::run([] {
        // With two pictures inside the NICNT none is clearly the right one, so the embedded source
        // is passed over and the search moves on to files.
        const std::string two_embedded = "hints" + picture(20) + "mid" + picture(21) + "end";
        const std::string jpeg = pictures::jpeg(16, 9, [](uint32_t x, uint32_t) {
            return pictures::Colour{static_cast<uint8_t>(x * 9), 0, 90};
        });
        const std::string refused_file = "Destino contém link ou arquivo especial.";
        // The cases follow the order of preference. Most of them also supply a source of lower
        // rank in another shade, so that a wrong choice shows in the rendered bytes.
        struct Case {
            std::string what, nicnt;
            std::function<void(const Library&)> prepare;
            std::optional<std::string> wallpaper;
            std::vector<std::string> artwork;
            std::string error = "";
        } cases[] = {
            {"wallpaper bytes first", "hints" + picture(30),
             [](const Library& l) {
                 put(l.folder + "/Browser Artwork/MST_artwork.png", picture(50));
             },
             picture(40), rendered(picture(40))},
            {"then the one embedded picture",
             "hints" + picture(30),
             [](const Library& l) {
                 put(l.folder + "/Browser Artwork/MST_artwork.png", picture(50));
             },
             {},
             rendered(picture(30))},
            {"then the first ready-made file, each standing in for its own target",
             two_embedded,
             [](const Library& l) {
                 // The tile here is used for the tile alone. The first folder's MST picture ranks
                 // ahead of it and supplies the other two targets, so the result has shade 50
                 // twice and then 60; Wallpaper.png is not reached.
                 put(l.folder + "/Resources/Browser Artwork/NKS2_software_tile.webp", picture(60));
                 put(l.folder + "/Browser Artwork/MST_artwork.png", picture(50));
                 put(l.folder + "/Wallpaper.png", picture(70));
             },
             {},
             {rendered(picture(50))[0], rendered(picture(50))[1], rendered(picture(60))[2]}},
            {"a ready-made file of the second folder alone",
             "hints",
             [](const Library& l) {
                 // With one ready-made file, all three targets are rendered from it, whichever of
                 // the two folders it is in.
                 put(l.folder + "/Resources/Browser Artwork/MST_artwork.png", picture(50));
             },
             {},
             rendered(picture(50))},
            {"then the wallpaper files in their order",
             two_embedded,
             [&](const Library& l) {
                 // Both wallpapers are there, and the PNG comes first in the order, so the JPEG is
                 // not used.
                 put(l.folder + "/wallpaper.jpg", jpeg);
                 put(l.folder + "/Wallpaper.png", picture(70));
             },
             {},
             rendered(picture(70))},
            {"a JPEG wallpaper",
             "hints",
             [&](const Library& l) { put(l.folder + "/Wallpaper.jpg", jpeg); },
             {},
             rendered(jpeg)},
            {"then the catalogue picture",
             "hints",
             [](const Library&) {},
             {},
             rendered(picture(10))},
            {"a linked ready-made file is found and refused",
             "hints",
             [](const Library& l) {
                 // The link leads to a good picture, so the refusal is due to the link and not to
                 // what it points at.
                 put(l.dir / "elsewhere.png", picture(50));
                 fs::create_directories(l.folder + "/Browser Artwork");
                 fs::create_symlink(l.dir / "elsewhere.png",
                                    l.folder + "/Browser Artwork/NKS2_hardware_banner.png");
             },
             {},
             {},
             refused_file},
            {"a folder in a ready-made file's place is not a source but is read",
             "hints",
             [](const Library& l) {
                 fs::create_directories(l.folder + "/Browser Artwork/MST_artwork.png");
             },
             {},
             {},
             refused_file},
            {"no NICNT",
             "",
             [](const Library& l) { fs::remove(l.folder + "/" + l.record.name + ".nicnt"); },
             {},
             {},
             "A biblioteca precisa conter exatamente um NICNT. (@)"},
            {"no NICNT needed with wallpaper bytes", "",
             [](const Library& l) { fs::remove(l.folder + "/" + l.record.name + ".nicnt"); },
             picture(40), rendered(picture(40))},
            {"a catalogue picture that does not render",
             "hints",
             [](const Library& l) { put(l.catalogue, "not a picture"); },
             {},
             {},
             "Formato de imagem inválido."},
        };
        // The cases share one art root, so each gets a library name of its own; the checks for a
        // missing artwork folder rely on that.
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Library library("Library " + std::to_string(++number), c.nicnt);
            c.prepare(library);
            const auto result = library.install(c.wallpaper);
            if (!c.error.empty()) {
                // "@" stands for the library's folder that the failure names.
                std::string error = c.error;
                if (size_t at = error.find('@'); at != std::string::npos)
                    error.replace(at, 1, library.folder);
                EXPECT_EQ(outcome(result), error);
                // The source is found and rendered before anything is written, so a failure leaves
                // neither an artwork folder nor an ownership file.
                EXPECT_FALSE(fs::exists(library.art()));
                EXPECT_EQ(library.owners(), "(none)");
                continue;
            }
            EXPECT_EQ(outcome(result), "ok");
            EXPECT_EQ(library.artwork(), c.artwork);
        }
    });
}

TEST(LibraryArtwork, ExplicitTileAndBanner) {
    private_root::run([] {
        Library library;
        const std::string tile = webp(30), banner = webp(60);
        // Gives the folder a PNG banner first, so that the next call has something to replace.
        MUST(library.install());

        // A banner replaces the PNG banner in its WebP form.
        MUST(library.install(std::nullopt, std::nullopt, banner));
        EXPECT_EQ(
            list_folder(library.art()),
            (std::vector<std::string>{".vt-browser-backups", "MST_artwork.png",
                                      "NKS2_hardware_banner.webp", "NKS2_software_tile.webp"}));
        EXPECT_EQ(content(library.art() + "/NKS2_hardware_banner.webp"), shown(banner));
        // The other two files came out with the same bytes and stayed in place, so the banner is
        // the one file moved aside.
        EXPECT_EQ(library.backed_up(), std::vector<std::string>{"NKS2_hardware_banner.png"});

        // Without one, the WebP banner goes aside again; the tile goes in as it is.
        fs::remove_all(library.art() + "/.vt-browser-backups");
        // The two forms of the banner must not stand side by side, so the WebP one leaves when the
        // PNG one returns. The rendered tile goes aside as well, since the explicit one has other
        // bytes.
        MUST(library.install(std::nullopt, tile, std::nullopt));
        EXPECT_EQ(library.artwork(),
                  (std::vector<std::string>{rendered(picture(10))[0], rendered(picture(10))[1],
                                            shown(tile)}));
        EXPECT_EQ(library.backed_up(), (std::vector<std::string>{"NKS2_hardware_banner.webp",
                                                                 "NKS2_software_tile.webp"}));

        Library refused("Refused");
        // The tile is a PNG and has to be a WebP. It is refused before the folder is made.
        EXPECT_EQ(outcome(refused.install(std::nullopt, picture(3), std::nullopt)),
                  "Imagem específica do Kontakt inválida.");
        EXPECT_FALSE(fs::exists(refused.art()));
        EXPECT_EQ(refused.owners(), "(none)");
    });
}

TEST(LibraryArtwork, Ownership) {
    private_root::run([] {
        // {owners.json, install, relocate, uninstall}
        struct Case {
            // In the owners text "@" stands for this library's folder, "%" for a copy of it, and
            // "&" for a different maker's library of the same name. One product number is
            // 4294967303, which is 2^32 + 7 and would turn into 7 if cut to 32 bits.
            std::string owners, install, relocate, uninstall;
        } cases[] = {
            {"null", "ok", "ok", "ok"},
            {R"({"strings":{"library":"@","product":7}})", "ok", "ok", "ok"},
            {R"({"Strings":{"library":"/elsewhere","product":8}})", "ok", "ok", "ok"},
            // The member is told by its folder, not by its product number.
            {R"({"strings":{"library":"@","product":8}})", "ok", "ok", "ok"},
            {R"({"strings":{"library":"@","product":4294967303}})", "ok", "ok", "ok"},
            {R"({"strings":{"library":"@","product":"7"}})", "ok", "ok", "ok"},
            {R"({"strings":{"library":"@","product":7.0}})", "ok", "ok", "ok"},
            // Another folder that holds the library: another installation of it (another
            // account's), which an installation takes the artwork over from, as Kontakt's
            // records follow it, and which keeps it against a move or removal of this one.
            {R"({"strings":{"library":"%","product":7}})", "ok", owned_elsewhere, owned_elsewhere},
            {R"({"strings":{"library":"%","product":8}})", "ok", owned_elsewhere, owned_elsewhere},
            // A member left at a folder that is gone, or that no longer holds a library of the
            // name, or naming no folder at all, blocks nothing.
            {R"({"strings":{"library":"/gone/Strings","product":7}})", "ok", "ok", "ok"},
            {R"({"strings":{"library":"/","product":7}})", "ok", "ok", "ok"},
            {R"({"strings":{"library":"/gone/Strings","product":8}})", "ok", "ok", "ok"},
            {R"({"strings":{"product":7}})", "ok", "ok", "ok"},
            {R"({"strings":7})", "ok", "ok", "ok"},
            // Another maker's library of the same name at the member's folder: the product's own
            // member left there is stale, another product's holds the artwork.
            {R"({"strings":{"library":"&","product":7}})", "ok", "ok", "ok"},
            {R"({"strings":{"library":"&","product":8}})", reserved, owned_elsewhere,
             owned_elsewhere},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.owners);
            Library library;
            std::string owners = c.owners;
            if (size_t at = owners.find('@'); at != std::string::npos)
                owners.replace(at, 1, library.folder);
            const std::string copy = library.dir / "Copy/Strings";
            // The copy has the same NICNT content as the library, which makes it another
            // installation of the same one.
            put(copy + "/Strings.nicnt", "hints");
            if (size_t at = owners.find('%'); at != std::string::npos) owners.replace(at, 1, copy);
            const std::string other = library.dir / "Other/Strings";
            // The same name with different NICNT content makes this another maker's library, even
            // though the folder has the same name.
            put(other + "/Strings.nicnt",
                vantoria_test::formats::nicnt({"Strings", "OUT", "zzz", std::nullopt}));
            if (size_t at = owners.find('&'); at != std::string::npos) owners.replace(at, 1, other);
            // Artwork of the library's name that is already there.
            put(library.art() + "/MST_artwork.png", "already there");

            // A refusal names the other installation's folder, else the ownership record.
            const auto parsed = vantoria_core::json::Json::parse(owners);
            // The member is looked up by its exact lower-case key. For an owners text without it
            // the pointer is null, and a refusal would name the ownership file instead of a
            // folder.
            const auto* member =
                parsed.is_object() && parsed.contains("strings") ? &parsed["strings"] : nullptr;
            const bool names_folder = member && member->is_object() &&
                                      member->contains("library") &&
                                      (*member)["library"].is_string();
            const std::string named = names_folder ? (*member)["library"].get<std::string>()
                                                   : library.ownership + "/owners.json";
            auto refusal = [&](const std::string& text) {
                return text == "ok" ? text : text + " (" + named + ")";
            };

            library.set_owners(owners);
            EXPECT_EQ(outcome(library.install()), refusal(c.install)) << "install";
            if (c.install != "ok") {
                // A refused installation must leave both the artwork and the record exactly as
                // they were.
                EXPECT_EQ(read_file(library.art() + "/MST_artwork.png"), "already there");
                EXPECT_EQ(library.owners(), owners);
            }
            // The installation may have written its files and moved the old one aside, so the
            // folder is put back to its first state before the next operation.
            fs::remove_all(library.art());
            put(library.art() + "/MST_artwork.png", "already there");

            // The record is written again before each operation, because a successful one changes
            // it.
            library.set_owners(owners);
            browser::Metadata moved = library.record;
            // This folder does not exist, and a relocation does not need it to.
            moved.library = "/moved/Strings";
            EXPECT_EQ(outcome(library.relocate(moved)), refusal(c.relocate)) << "relocate";
            if (c.relocate != "ok") {
                EXPECT_EQ(library.owners(), owners);
            }

            library.set_owners(owners);
            // The placed file is still there because a relocation leaves artwork alone, so it
            // shows whether a refused uninstall moved anything.
            EXPECT_EQ(outcome(library.uninstall()), refusal(c.uninstall)) << "uninstall";
            if (c.uninstall != "ok") {
                EXPECT_EQ(read_file(library.art() + "/MST_artwork.png"), "already there");
                EXPECT_EQ(library.owners(), owners);
            }
            fs::remove_all(library.art());
        }

        // A damaged ownership file is set aside beside itself and named; the next run starts a
        // new one.
        for (const std::string damaged : {"{", "[1]", "\"strings\""}) {
            SCOPED_TRACE(damaged);
            Library library;
            const std::string path = library.ownership + "/owners.json";
            // Text that is not JSON fails in the reader. The other two parse but are not objects,
            // which gives the second message; null, in the table above, passes as an empty record.
            const std::string message =
                damaged == "{" ? "Histórico do navegador inválido." : "Histórico inválido";
            for (int step = 0; step < 3; ++step) {
                // The first failure moves the file away, so it is damaged afresh for each of the
                // three operations.
                library.set_owners(damaged);
                browser::Metadata moved = library.record;
                moved.library = "/moved/Strings";
                auto result = step == 0   ? outcome(library.install())
                              : step == 1 ? outcome(library.relocate(moved))
                                          : outcome(library.uninstall());
                EXPECT_EQ(result, message + " (" + path + ")") << step;
                EXPECT_FALSE(fs::exists(path));
                size_t kept = 0;
                for (const auto& entry : fs::directory_iterator(library.ownership))
                    if (entry.path().filename().string().starts_with("owners.json.damaged-")) {
                        EXPECT_EQ(read_file(entry.path()), damaged);
                        // Removed so that the next step counts just the file it set aside itself.
                        fs::remove(entry.path());
                        ++kept;
                    }
                EXPECT_EQ(kept, 1u);
            }
            MUST(library.install());
            // The new record starts empty and holds this library alone; nothing is taken over from
            // the damaged one.
            EXPECT_EQ(library.owners(), "{" + library.member() + "}");
        }

        // Two libraries whose names differ only in case share one member: another product's
        // library at the member's folder holds it.
        Library first("Strings", vantoria_test::formats::nicnt({"Strings", "ABC", "abc", {}})),
            second("STRINGS");
        // One shared ownership folder makes the two compete for the key "strings".
        second.ownership = first.ownership;
        // The different NICNT and the different product number are both needed for a refusal. The
        // table above shows that a matching product, or the same library in another folder, lets
        // an installation take the artwork over.
        second.product = 8;
        MUST(first.install());
        EXPECT_EQ(outcome(second.install()), reserved + " (" + first.folder + ")");
        EXPECT_EQ(outcome(second.uninstall()), owned_elsewhere + " (" + first.folder + ")");
        EXPECT_EQ(first.owners(), "{" + first.member() + "}");
    });
}

TEST(LibraryArtwork, Relocate) {
    private_root::run([] {
        Library library;
        MUST(library.install());
        const std::string caches = library.kontakt(7) + "/LibrariesCache";
        // Two cache files, one for the SNPID of the old record and one for that of the new.
        put(caches + "/KA1B.cache");
        put(caches + "/KN3W.cache");

        browser::Metadata moved = library.record;
        moved.library = library.dir / "Moved/Strings";
        moved.xml = "<ProductHints><SNPID>N3W</SNPID></ProductHints>";
        // The new folder does not exist yet at this point; the record is changed all the same.
        MUST(library.relocate(moved));
        EXPECT_EQ(library.owners(),
                  R"({"strings":{"library":")" + moved.library + R"(","product":7}})");
        EXPECT_EQ(library.artwork(), rendered(picture(10)));  // found by name, left in place
        // The cache that went aside is KN3W, which belongs to the new record's SNPID. The one for
        // the old SNPID stays.
        EXPECT_EQ(list_folder(caches),
                  (std::vector<std::string>{".vt-browser-backups", "KA1B.cache"}));

        // The artwork now belongs to the new folder, which holds the library; a relocation run
        // again finds it done.
        put(moved.library + "/Strings.nicnt", "hints");
        MUST(library.relocate(moved));
        EXPECT_EQ(outcome(library.uninstall()), owned_elsewhere + " (" + moved.library + ")");
        // From the new place the same uninstall succeeds, since the record's folder now matches
        // the member.
        library.record = moved;
        MUST(library.uninstall());
        EXPECT_EQ(library.artwork(), std::vector<std::string>(3, "(none)"));
        EXPECT_EQ(library.owners(), "{}");

        // Without an ownership file only the caches are refreshed.
        Library other("Other");
        MUST(other.relocate(moved));
        EXPECT_TRUE(fs::is_directory(other.ownership));
        EXPECT_EQ(other.owners(), "(none)");
    });
}

TEST(LibraryArtwork, MusicHostAppearingMidway) {
    private_root::run([] {
        // Install checks at its start (1), before each of the three files (2-4), at the start of
        // the cache refresh (5), before its first move (6) and inside each move (7).
        struct Case {
            // The number of the check at which the host appears, or 0 for never. With 3, the check
            // before the second file fails, so one file has been written and there is neither an
            // ownership record nor a cache move. From 5 on, the files and the record are in place
            // and just the caches are left.
            int fail_at;
            size_t written;
            bool owners, caches_moved;
        } cases[] = {
            {1, 0, false, false}, {2, 0, false, false}, {3, 1, false, false}, {4, 2, false, false},
            {5, 3, true, false},  {6, 3, true, false},  {7, 3, true, false},  {0, 3, true, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.fail_at);
            Library library;
            // One cache file means one move, which makes 7 checks for a full run.
            put(library.kontakt(7) + "/komplete.db3");
            library.idle.fail_at = c.fail_at;
            EXPECT_EQ(outcome(library.install()), c.fail_at ? host_running : "ok");
            // The operation stops at the first failed check, so no further one is counted.
            EXPECT_EQ(library.idle.calls, c.fail_at ? c.fail_at : 7);
            std::vector<std::string> expected = rendered(picture(10));
            // Files from the failing step onwards must not exist. What was written before it stays
            // and is not rolled back.
            for (size_t i = c.written; i < expected.size(); ++i)
                expected[i] = "(none)";
            EXPECT_EQ(library.artwork(), expected);
            EXPECT_EQ(library.owners() != "(none)", c.owners);
            EXPECT_EQ(fs::exists(library.kontakt(7) + "/komplete.db3"), !c.caches_moved);
            fs::remove_all(library.art());
        }

        // A host appearing while a changed file is moved aside stops that file's step.
        Library library;
        put(library.art() + "/MST_artwork.png", "older");
        library.idle.fail_at = 4;
        // Check 4 falls inside the move here: 1 is the start, 2 and 3 come before the first and
        // second file. The failure comes back as the support code of that step, not as the text
        // about the running host.
        EXPECT_EQ(outcome(library.install()), "VT-D1-301-002-003");
        EXPECT_EQ(read_file(library.art() + "/MST_artwork.png"), "older");

        // Uninstall checks at its start and inside each move; what moved stays moved, and a
        // second try moves the rest.
        library.idle = Idle{};
        MUST(library.install());
        // Check 1 is the start, 2 is in the banner's move and 3 in that of MST_artwork.png, so
        // just the banner has gone aside.
        library.idle = Idle{0, 3, nullptr};
        EXPECT_EQ(outcome(library.uninstall()), host_running);
        EXPECT_EQ(library.artwork(), (std::vector<std::string>{"(none)", rendered(picture(10))[1],
                                                               rendered(picture(10))[2]}));
        // The member stays until all files are moved; without it the second try would not count
        // the remaining files as this library's and would leave them.
        EXPECT_EQ(library.owners(), "{" + library.member() + "}");
        library.idle = Idle{};
        MUST(library.uninstall());
        EXPECT_EQ(library.artwork(), std::vector<std::string>(3, "(none)"));
        // One backup folder for the "older" file, one for each uninstall.
        EXPECT_EQ(list_folder(library.art() + "/.vt-browser-backups").size(), 3u);
        EXPECT_EQ(library.owners(), "{}");
    });
}

TEST(LibraryArtwork, Links) {
    private_root::run([] {
        const std::string linked_folder = "Pasta contém link ou redirecionamento.";
        const std::string linked_file = "Destino contém link ou arquivo especial.";
        {
            // The artwork folder is a link: nothing is written through it.
            Library library;
            fs::create_directories(library.dir / "elsewhere");
            // The art root has to exist before a link can be placed in it.
            fs::create_directories(browser::art_root());
            fs::create_directory_symlink(library.dir / "elsewhere", library.art());
            EXPECT_EQ(outcome(library.install()), linked_folder);
            // With the library named as owner, the uninstall passes the ownership check and gets
            // as far as the linked folder.
            library.set_owners("{" + library.member() + "}");
            EXPECT_EQ(outcome(library.uninstall()), linked_folder);
            EXPECT_TRUE(list_folder(library.dir / "elsewhere").empty());
            fs::remove(library.art());
        }
        {
            // An artwork file is a link: its write step fails; uninstall keeps what it moved.
            Library library;
            MUST(library.install());
            const std::string mst = library.art() + "/MST_artwork.png";
            // The link's target has the very bytes that would be written, so the step must fail on
            // the link itself and not accept the file as unchanged.
            fs::copy_file(mst, library.dir / "mst.png");
            fs::remove(mst);
            fs::create_symlink(library.dir / "mst.png", mst);
            EXPECT_EQ(outcome(library.install()), "VT-D1-301-002-001");
            EXPECT_EQ(outcome(library.uninstall()), linked_file);
            // The banner comes before MST_artwork.png in the order, so it had already been moved
            // when the link stopped the rest. The member stays, as after other incomplete
            // uninstalls.
            EXPECT_EQ(library.backed_up(), std::vector<std::string>{"NKS2_hardware_banner.png"});
            EXPECT_EQ(library.owners(), "{" + library.member() + "}");
            fs::remove_all(library.art());
        }
        {
            // The banner of the other form is a link.
            Library library;
            put(library.dir / "banner.webp", webp(9));
            fs::create_directories(library.art());
            fs::create_symlink(library.dir / "banner.webp",
                               library.art() + "/NKS2_hardware_banner.webp");
            // This installation brings a PNG banner, so the WebP one would have to go aside. The
            // link is found before any file is written, as the listing shows.
            EXPECT_EQ(outcome(library.install()), linked_file);
            EXPECT_EQ(list_folder(library.art()),
                      std::vector<std::string>{"NKS2_hardware_banner.webp"});
            fs::remove_all(library.art());
        }
        {
            // The ownership file or its folder is a link.
            Library library;
            // The content is a valid empty record, so the link is the one thing wrong.
            put(library.dir / "owners.json", "{}");
            fs::create_directories(library.ownership);
            fs::create_symlink(library.dir / "owners.json", library.ownership + "/owners.json");
            EXPECT_EQ(outcome(library.install()), linked_file);
            EXPECT_EQ(outcome(library.relocate(library.record)), linked_file);
            EXPECT_EQ(outcome(library.uninstall()), linked_file);
            fs::remove_all(library.ownership);
            // The folder behind this link holds a regular owners.json, so the folder's own link
            // has to be noticed.
            fs::create_directory_symlink(library.dir.path(), library.ownership);
            EXPECT_EQ(outcome(library.install()), linked_folder);
            EXPECT_FALSE(fs::exists(library.art()));
        }
        {
            // A linked folder above the art root.
            Library library;
            // Inside the private root this clears the parent of the art root, so that a link can
            // take its place.
            fs::remove_all("/Users/Shared/NI Resources");
            fs::create_directories(library.dir / "resources/image");
            fs::create_directory_symlink(library.dir / "resources", "/Users/Shared/NI Resources");
            EXPECT_EQ(outcome(library.install()), linked_folder);
            // The folder behind the link is empty: a link higher up the path stops the
            // installation as much as one at the artwork folder.
            EXPECT_TRUE(list_folder(library.dir / "resources/image").empty());
        }
    });
}

TEST(LibraryArtwork, WriteFailuresGiveSupportCodes) {
    private_root::run([] {
        // As an ordinary user, so that permissions can make single steps fail.
        const auto user = private_root::make_user("/Users/tester");
        // Permission bits do not hold back a superuser, so the steps would succeed without this
        // change of user.
        private_root::run_as(user, [] {
            struct Case {
                // In the codes below the third group follows the file's place in the order, and
                // the last one tells the kind of step: an unusable destination, reading, moving
                // aside, writing.
                std::string what, code;
                std::function<void(Library&)> prepare;
            } cases[] = {
                {"a folder in the second file's place", "VT-D1-301-002-001",
                 [](Library& l) { fs::create_directories(l.art() + "/MST_artwork.png"); }},
                {"the first file cannot be read", "VT-D1-301-001-002",
                 [](Library& l) {
                     put(l.art() + "/NKS2_hardware_banner.png", "older");
                     // A file already there has to be read to see whether it changed, and that is
                     // the step that fails here.
                     fs::permissions(l.art() + "/NKS2_hardware_banner.png", fs::perms::none);
                 }},
                {"the second file cannot be moved aside", "VT-D1-301-002-003",
                 [](Library& l) {
                     put(l.art() + "/MST_artwork.png", "older");
                     // A plain file takes the name of the backup folder, so the folder cannot be
                     // made and the older picture cannot go aside.
                     put(l.art() + "/.vt-browser-backups", "in the way");
                 }},
                {"the third file cannot be written", "VT-D1-301-003-004",
                 [](Library& l) {
                     // Check 4 comes right before the third file: 1 is the start, 2 and 3 belong
                     // to the first two files. Taking away write permission at that moment lets
                     // those two through. The hook lives inside the library it refers to, so the
                     // reference stays valid.
                     l.idle.hook = [&l](int call) {
                         if (call == 4)
                             fs::permissions(l.art(),
                                             fs::perms::owner_read | fs::perms::owner_exec);
                     };
                 }},
            };
            for (Case& c : cases) {
                SCOPED_TRACE(c.what);
                Library library;
                c.prepare(library);
                EXPECT_EQ(outcome(library.install()), c.code);
                // The record is written after the files, so a failure in a file's step leaves
                // none.
                EXPECT_EQ(library.owners(), "(none)");
                if (c.code == "VT-D1-301-003-004") {
                    // The two files written before the failure stay in place.
                    const auto expected = rendered(picture(10));
                    EXPECT_EQ(library.artwork(),
                              (std::vector<std::string>{expected[0], expected[1], "(none)"}));
                }
                // Write permission has to come back first, or this user could not delete the
                // folder's contents and the next case would find them.
                fs::permissions(library.art(), fs::perms::owner_all);
                fs::remove_all(library.art());
            }
        });
    });
}

}  // namespace
