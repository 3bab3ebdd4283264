// The installation road through the real dispatcher and controller thread: the download from the
// development service, the fakes of the library installation and of Kontakt's records, the
// questions, the failures of each step, cancelling mid-way and the artwork's pictures.
#include "desktop/src/locale/locale.hpp"
#include "tests/controller/install_fixture.hpp"

using namespace vantoria_test;
using vantoria_devservice::Fault;
using vantoria_devservice::file_bytes;

namespace {

Json error_event(const std::string& message, const std::string& operation = "install",
                 const char* kind = "message") {
    return vantoria_test::failure_event("error", operation, message, kind);
}

// Rebuilds the entry that main->folder_requests holds for one dialog: the title as the locale
// gives it, a bar, then the folder the dialog opens at.
std::string picker(const std::string& title, const std::string& start) {
    return vantoria_desktop::locale::text(title) + "|" + start;
}

}  // namespace

// Follows one untroubled installation: first the files and the calls in the journal, then the
// privileged request, the events and finally what is left on disk. SetUp() has already signed Ana
// in.
TEST_F(InstallPage, InstallsTheDownloadedLibraryIntoThePickedFolder) {
    main->folders = {libraries};
    auto events = install();
    ASSERT_EQ(events.back().at("type"), "done") << events.back().dump();

    EXPECT_EQ(main->folder_requests,
              std::vector<std::string>{picker("Onde deseja instalar a Cordas?", "/Users/Shared")});
    EXPECT_EQ(read_file(library() + "/Instruments/Violino.nki"), file_bytes(1, 0, 3000));
    EXPECT_EQ(read_file(library() + "/Samples/arco.ncw"), file_bytes(3, 0, 5000));
    EXPECT_TRUE(questions.empty());

    // steps() gives the bare step names and calls the same entries with their arguments, so the
    // indexes used below, such as calls[3] for apply, follow from this order. The administrator
    // right comes first, before the library is inspected.
    EXPECT_EQ(journal->steps(),
              (std::vector<std::string>{"authorize", "inspect", "index_download", "apply",
                                        "register_user", "install_artwork"}));
    EXPECT_EQ(journal->calls[1], "inspect " + library() + " 1.2.0");
    ASSERT_EQ(installer->options.size(), 1u);
    const InstallOptions& options = installer->options[0];
    EXPECT_FALSE(options.backup);
    EXPECT_EQ(options.bank, "Cordas");
    EXPECT_FALSE(options.merge);
    EXPECT_TRUE(options.keep);
    auto indexed = installer->indexed;
    std::sort(indexed.begin(), indexed.end());
    EXPECT_EQ(indexed, (std::vector<std::string>{"Cordas.nicnt", "Instruments/Viola.nki",
                                                 "Instruments/Violino.nki", "Samples/arco.ncw"}));

    // The same identifier has to turn up in three places: this state file, the privileged request
    // and the completion report checked at the end. A fresh one at any of these steps would break
    // the match.
    const std::string installation = account_json("installation-ids.json").at("101");
    ASSERT_EQ(privileged->requests.size(), 1u);
    const Json request = vantoria_core::authorization::to_json(privileged->requests[0]);
    EXPECT_EQ(request.at("operation"), "register");
    EXPECT_EQ(request.at("product"), product);
    EXPECT_EQ(request.at("installation"), installation);
    EXPECT_EQ(request.at("registration").at("library"), library());
    // Builds the colon form of the path: a library at /tmp/x/Cordas becomes "Macintosh
    // HD:tmp:x:Cordas:". The volume name contains no slash, so replacing over the whole string
    // leaves it alone.
    std::string hfs = "Macintosh HD" + library() + ":";
    std::replace(hfs.begin(), hfs.end(), '/', ':');
    EXPECT_EQ(request.at("registration").at("hfs"), hfs);
    EXPECT_EQ(journal->calls[3], "apply register " + library());
    EXPECT_EQ(privileged->resources, std::vector<std::string>{"/app/Resources"});
    EXPECT_EQ(journal->calls[4], "register_user " + library() + " " + getenv("HOME"));
    EXPECT_EQ(journal->calls[5], "install_artwork Cordas 101 " + library() + " " + root +
                                     "/modern-browser " + account() + "/catalog-image-101.png -");
    EXPECT_EQ(read_file(account() + "/catalog-image-101.png"), images::black_png(8, 8));

    // The page's events, in order.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0].at("phase"), "scan");
    EXPECT_EQ(events[1], (Json{{"type", "progress"},
                               {"id", product},
                               {"percent", 0},
                               {"phase", "prepare"},
                               {"message", "Preparando download"}}));
    // The number of download events is not fixed, so the loop starts behind scan and prepare and
    // walks on to the first resave event. Exactly three events must remain from there: resave at
    // 92, registration at 98 and done. With four download events, for example, at ends at 6 and
    // the list holds 9.
    size_t at = 2;
    for (; at < events.size() && events[at].at("phase") != "resave"; ++at) {
        SCOPED_TRACE(events[at].dump());
        EXPECT_LE(events[at].at("percent").get<double>(), 85.0);
        EXPECT_TRUE(events[at].contains("eta"));
    }
    EXPECT_GT(at, 2u);
    ASSERT_EQ(events.size(), at + 3);
    EXPECT_EQ(events[at].at("percent"), 92.0);
    EXPECT_EQ(events[at + 1], (Json{{"type", "progress"},
                                    {"id", product},
                                    {"percent", 98},
                                    {"phase", "registration"},
                                    {"message", "Concluindo instalação"}}));
    const Json& done = events[at + 2];
    EXPECT_EQ(done.at("type"), "done");
    EXPECT_EQ(done.at("destination"), library());
    EXPECT_EQ(done.at("repair"), false);
    EXPECT_EQ(done.at("updated"), false);
    EXPECT_EQ(done.at("kontaktReindex"), Json({8}));
    EXPECT_EQ(done.at("state").at("installed"), Json({product}));
    EXPECT_EQ(done.at("state").at("activationPending"), Json::array());
    EXPECT_EQ(done.at("state").at("installedReleases").at("101").at("samples"), "S1");
    // The window takes the focus back from the folder picker, and the page asks for a refresh
    // that may arrive once the job has ended: the done event showed these folders already.
    EXPECT_EQ(run({{"action", "refreshState"}}), std::vector<Json>{});

    // The state files and the records of a completed installation.
    EXPECT_EQ(read_file(account() + "/last-install-folder.txt"), libraries);
    EXPECT_EQ(account_json("installations.json"), (Json{{"101", library()}}));
    EXPECT_EQ(account_json("activation-pending.json"), Json::array());
    // The job record is there for configure to continue an unfinished run, and the cached download
    // has served its purpose, so both must be gone. The release record stays because a later
    // update needs it to know what is installed.
    EXPECT_FALSE(exists(job_file()));
    EXPECT_TRUE(exists(root + "/installed-release-101.json"));
    EXPECT_FALSE(exists(root + "/download-cache/101"));
    // Without the flag the loop would also pass when the log holds no completion report at all.
    bool completed = false;
    for (const auto& entry : service->log()) {
        if (entry.path != "installation-complete") continue;
        Json body = Json::parse(entry.body);
        EXPECT_EQ(body.at("fields"), (Json{{"installation", installation}, {"product", product}}))
            << entry.body;
        completed = true;
    }
    EXPECT_TRUE(completed);
}

// Each case must end before the first entry in the journal and before the two state files checked
// below exist, so a refusal leaves no pending installation behind.
TEST_F(InstallPage, RefusalsBeforeTheStateFilesChange) {
    struct Case {
        const char* name;
        Json entry;  // the catalogue entry of 101
        uint32_t id;
        std::string job;  // content of the job record; empty for none
        // Folders are given relative to temp, and nullopt stands for a dismissed dialog. The empty
        // string picks temp itself: with the entry's folder name "Source" the target becomes the
        // source folder. Picking "Source" with the name "Cordas" gives a target inside it.
        std::vector<std::optional<std::string>> folders;
        std::string expected;  // the error text; "cancelled" for {type:"cancelled"}
    } cases[] = {
        {"not owned",
         catalogue_entry(),
         103,
         "",
         {},
         "Este produto não está disponível na sua conta."},
        {"no name", Json{{"id", product}, {"folder", "Cordas"}}, product, "", {}, "Nome inválido"},
        {"no folder name",
         Json{{"id", product}, {"name", "Cordas"}},
         product,
         "",
         {},
         "Pasta não cadastrada no painel."},
        {"two dots",
         Json{{"id", product}, {"name", "C"}, {"folder", ".."}},
         product,
         "",
         {},
         "Pasta de biblioteca inválida."},
        {"backslash",
         Json{{"id", product}, {"name", "C"}, {"folder", "A\\B"}},
         product,
         "",
         {},
         "Pasta de biblioteca inválida."},
        {"job record not JSON",
         catalogue_entry(),
         product,
         "{",
         {},
         "Histórico local inválido. (" + job_file() + ")"},
        {"picker dismissed", catalogue_entry(), product, "", {std::nullopt}, "cancelled"},
        {"inside the source folder",
         catalogue_entry(),
         product,
         "",
         {"Source"},
         "Escolha um destino separado da origem."},
        {"the source folder itself",
         Json{{"id", product}, {"name", "C"}, {"folder", "Source"}},
         product,
         "",
         {""},
         "Escolha um destino separado da origem."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old page has to go before start(), which replaces the service before it replaces
        // main; otherwise the page would outlive the service it is connected to. It also must not
        // be working in root while that is deleted.
        main.reset();
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(temp / "Source");
        start(install_seed(c.entry));
        if (!c.job.empty()) write_file(job_file(), c.job);
        for (const auto& folder : c.folders)
            main->folders.push_back(folder ? std::optional<std::string>(temp / *folder)
                                           : std::nullopt);
        auto events = run({{"action", "install"}, {"id", c.id}});
        Json expected =
            c.expected == "cancelled" ? Json{{"type", "cancelled"}} : error_event(c.expected);
        EXPECT_EQ(events.back(), expected);
        EXPECT_TRUE(journal->calls.empty());
        EXPECT_FALSE(exists(account() + "/activation-pending.json"));
        EXPECT_FALSE(exists(account() + "/installations.json"));
    }
}

// Fails one neighbour at a time and checks what stays behind. A failed authorize leaves no job
// record; failures from the download to index_download leave one with copied false; from apply on
// copied is true, so configure need not fetch or index the files again.
TEST_F(InstallPage, AFailedStepEndsTheRunAndLeavesWhatConfigureNeeds) {
    struct Case {
        const char* hook;  // the failing neighbour; "download" for the service
        const char* message;
        std::optional<bool> copied;  // the job record left; none for no record
        const char* kind = "message";
    } cases[] = {
        {"authorize", "Autorização administrativa cancelada.", std::nullopt},
        {"download", "Biblioteca indisponível.", false, "refused"},
        {"inspect", "A biblioteca precisa conter exatamente um NICNT.", false},
        {"index_download", "Falha na verificação da cópia.", false},
        {"apply",
         "Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, entre "
         "em contato com o suporte. Código: VT-201-105.",
         true},
        {"register_user", "Preferências de usuário não podem ser gravadas como root.", true},
        {"install_artwork", "Artwork reservado para outra biblioteca.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        std::filesystem::remove_all(library());
        std::filesystem::remove_all(account());
        journal->calls.clear();
        // The journal lists no step named "download", so for that case this entry has no effect
        // and the scripted refusal of the manifest, a 403 with its own text, supplies the failure.
        journal->failures = {{c.hook, c.message}};
        if (std::string(c.hook) == "download") {
            Fault refusal;
            refusal.op = "manifest";
            refusal.status = 403;
            refusal.body = R"({"error":"Biblioteca indisponível."})";
            service->script(refusal);
        }
        main->folders = {libraries};
        auto events = install();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back(), error_event(c.message, "install", c.kind));
        EXPECT_EQ(events[events.size() - 2].at("type"), "state");
        const bool begun = c.copied.has_value();
        if (begun) {
            EXPECT_EQ(account_json("activation-pending.json"), Json({product}));
            Json job = account_json("installation-job-101.json");
            EXPECT_EQ(job.at("copied"), *c.copied);
            EXPECT_EQ(job.at("target"), library());
            // Source and target are the same folder for a download, since its files are written in
            // place. The operation is recorded only while copied is false.
            EXPECT_EQ(job.at("source"), library());
            EXPECT_EQ(job.contains("operation"), !*c.copied);
        } else {
            EXPECT_FALSE(exists(job_file()));
            EXPECT_FALSE(exists(account() + "/activation-pending.json"));
        }
        EXPECT_EQ(count_op("api:installation-complete"), 0u);
    }
}

// The cancellation is posted from inside the indexing itself, so the job is certain to be past the
// inspection and not yet at the registration.
TEST_F(InstallPage, CancelDuringTheIndexingStopsBeforeTheRegistration) {
    std::optional<vantoria_desktop::Proxy> page = main->proxy();
    installer->while_indexing = [&](const vantoria_desktop::controller::ControlHandle& control) {
        // Refused only once the loop has ended, when the test has ended too.
        (void)page->post(vantoria_desktop::Command{{{"action", "cancelTransfer"}}});
        // checkpoint() turns false once the cancellation has reached the job. A cancellation that
        // got lost would keep this loop going, so the test would hang here rather than pass.
        while (control->checkpoint())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    main->folders = {libraries};
    auto events = install();
    EXPECT_EQ(events.back(),
              error_event("Instalação cancelada. Você pode concluir ou descartar a pendência.",
                          "install", "cancelled"));
    EXPECT_EQ(journal->steps(), (std::vector<std::string>{"authorize", "inspect"}));
    EXPECT_EQ(account_json("installation-job-101.json").at("copied"), false);
    EXPECT_EQ(account_json("activation-pending.json"), Json({product}));

    // Continuing picks the job record up: the files already in place are kept.
    installer->while_indexing = nullptr;
    service->clear_log();
    events = install("configure");
    ASSERT_EQ(events.back().at("type"), "done") << events.back().dump();
    EXPECT_EQ(count_op("chunk"), 0u);
    EXPECT_TRUE(installer->options.back().merge);
    EXPECT_TRUE(installer->options.back().backup);
    EXPECT_FALSE(exists(job_file()));
}

// The pictures are examined only after the registration, which is why a bad one still finds
// register_user as the last step. Members a case does not set come from catalogue_entry(), whose
// picture is valid.
TEST_F(InstallPage, PicturesOfTheCatalogueEntry) {
    const std::string webp = images::webp(4, 4, [](uint32_t, uint32_t) {
        return images::Colour{1, 2, 3};
    });
    // The tile limit counts Base64 characters, not bytes: 2,800,000 pass, which decode to
    // 2,100,000 bytes, and one more is refused. That longer text is no longer a multiple of four,
    // yet its size is what gets reported, so the size is judged before the encoding.
    const std::string tile_text(2'800'000, 'A');
    struct Case {
        const char* name;
        // The wallpaper limit counts decoded bytes instead. 2,097,152 bytes (2 MiB) and 2,097,153
        // both encode to 2,796,204 characters, so the length of the text could not tell the two
        // cases apart.
        Json members;          // set on the catalogue entry
        std::string expected;  // the error text; empty for success
    } cases[] = {
        {"no base64 mark", {{"image", "data:image/png,abc"}}, "Imagem inválida"},
        {"not Base64", {{"image", "data:image/png;base64,@@@@"}}, "Imagem inválida"},
        {"no picture", {{"id", 104}, {"image", nullptr}}, "Imagem da biblioteca indisponível."},
        {"not a picture", {{"image", data_address("png", "text")}}, "Formato de imagem inválido."},
        {"wallpaper at the limit",
         {{"kontakt_wallpaper", data_address("png", std::string(2'097'152, 'w'))}},
         ""},
        {"wallpaper past the limit",
         {{"kontakt_wallpaper", data_address("png", std::string(2'097'153, 'w'))}},
         "Wallpaper excede o limite"},
        {"wallpaper without mark",
         {{"kontakt_wallpaper", "data:image/png,x"}},
         "Wallpaper inválido"},
        {"empty wallpaper", {{"kontakt_wallpaper", ""}}, ""},
        {"tile of the largest size", {{"kontakt_tile", "data:image/webp;base64," + tile_text}}, ""},
        {"tile too large",
         {{"kontakt_tile", "data:image/webp;base64," + tile_text + "A"}},
         "Imagem excede o limite"},
        {"banner as PNG", {{"kontakt_banner", data_address("png", webp)}}, "Imagem WebP inválida"},
        {"banner not Base64",
         {{"kontakt_banner", "data:image/webp;base64,!"}},
         "Imagem WebP inválida"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json entry = catalogue_entry();
        // A case may replace the id as well as the pictures, so the id is read only after this.
        entry.update(c.members);
        uint32_t id = entry.at("id");
        Json seed = install_seed(entry);
        seed["accounts"][0]["owned"].push_back(104);
        main.reset();
        std::filesystem::remove_all(root);
        std::filesystem::remove_all(library());
        journal->calls.clear();
        start(seed);
        // start() serves the library for 101 alone. One case installs 104, which Ana was given
        // above; publishing the library under the case's id gives that run something to download.
        Json library = served_library();
        library["product"] = id;
        service->publish(library);
        main->folders = {libraries};
        auto events = run({{"action", "install"}, {"id", id}});
        if (c.expected.empty()) {
            EXPECT_EQ(events.back().at("type"), "done") << events.back().dump();
        } else {
            EXPECT_EQ(events.back(), error_event(c.expected));
            // The registration came first.
            std::vector<std::string> steps = journal->steps();
            ASSERT_FALSE(steps.empty());
            EXPECT_EQ(steps.back(), "register_user");
        }
    }
}

// Posts the commands one by one, as run() would wait for the installation to finish and leave no
// moment to cancel. The held-back second file pins the job in the middle of the download.
TEST_F(InstallPage, CancelDuringTheDownloadKeepsWhatArrivedForTheNextRun) {
    // The second file's block comes only when the service stops.
    Fault slow;
    slow.op = "chunk";
    slow.file = 1;
    slow.head_released = std::make_shared<vantoria_test::Event>();
    service->script(slow);
    main->folders = {libraries};
    main->post({{"action", "install"}, {"id", product}});
    // The cancellation must not be sent before the transfer is under way, so the loop runs until a
    // download message has appeared. The events are raw text at this point, hence the search by
    // substring.
    ASSERT_TRUE(main->run_until([&] {
        for (const auto& event : main->events)
            if (event.find("Baixando arquivos") != std::string::npos) return true;
        return false;
    }));
    main->post({{"action", "cancelTransfer"}});
    ASSERT_TRUE(main->run_until_finished(++requests));
    EXPECT_EQ(Json::parse(main->events.back()),
              error_event("Instalação cancelada. Você pode concluir ou descartar a pendência.",
                          "install", "cancelled"));
    EXPECT_EQ(journal->steps(), std::vector<std::string>{"authorize"});
    EXPECT_EQ(account_json("installation-job-101.json").at("copied"), false);
    EXPECT_TRUE(exists(root + "/direct-download-101.json"));  // the receipt to resume from
}
