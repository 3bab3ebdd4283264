// System-wide registration of a library: the Service Center XML and the system property list,
// written, read back and removed as root inside a private root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "privileged/platform/plist/plist.hpp"
#include "privileged/references/references.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writer/harness.hpp"
#include "writer/registration.hpp"

namespace {

using namespace writer_test;
using vantoria_core::registration::Metadata;
using vantoria_test::list_folder;
using vantoria_test::read_file;
using vantoria_test::write_file;
namespace plist = vantoria_desktop::platform::plist;
namespace references = vantoria_desktop::references;

const std::string native_instruments = "/Library/Application Support/Native Instruments";
const std::string service_center = native_instruments + "/Service Center";

// The outcome of registering (or unregistering) in a process of its own: a failure's text is
// printed, or what the registration's own checks printed before they ended the process.
Outcome register_library(const Metadata& record, uid_t as = 0) {
    return capture([&] {
        if (as != 0) ::seteuid(as);
        auto done = vantoria_desktop::kontakt::register_system(record);
        if (!done) std::printf("%s\n", done.error().text().c_str());
    });
}

Outcome unregister_library(const Metadata& record) {
    return capture([&] {
        auto done = references::remove_system(record);
        if (!done) std::printf("%s\n", done.error().text().c_str());
    });
}

Outcome failed(const std::string& text) {
    return {0, text + "\n"};
}

void expect_registered(const Metadata& record) {
    std::string xml = references::service_center_xml(record.name);
    std::string list = references::system_property_list(record.name);
    EXPECT_EQ(read_file(xml), record.xml);
    for (const std::string& path : {xml, list}) {
        Facts f = facts(path);
        EXPECT_EQ(f.mode, 0644u) << path;
        EXPECT_EQ(f.uid, 0u) << path;
        EXPECT_EQ(f.gid, 0u) << path;
    }
    std::string bytes = read_file(list);
    EXPECT_TRUE(bytes.starts_with("bplist00"));
    plist::Document document = MUST(plist::parse(bytes));
    EXPECT_EQ(document.entries["ContentDir"].text, record.hfs);
    EXPECT_EQ(document.entries["ContentVersion"].text, record.contentVersion);
    EXPECT_EQ(document.entries["HU"].text, record.hu);
    EXPECT_EQ(document.entries["JDX"].text, record.jdx);
    EXPECT_EQ(document.entries["Visibility"].number, 3);
}

}  // namespace

TEST(SystemRegistration, WritesBothRecordsAndKeepsOtherKeys) {
    vantoria_test::private_root::run([] {
        Metadata record = library_record();
        EXPECT_EQ(register_library(record), (Outcome{0, ""}));
        expect_registered(record);
        for (const std::string& folder :
             {std::string("/Library/Application Support"), native_instruments, service_center,
              std::string("/Library/Preferences")})
            EXPECT_EQ(facts(folder).mode, 0755u) << folder;
        EXPECT_EQ(list_folder(service_center), std::vector<std::string>{"Lib.xml"});

        std::string list = references::system_property_list(record.name);
        MUST(plist::system_tool().write_string(list, "Other", "kept"));
        EXPECT_EQ(register_library(record), (Outcome{0, ""}));
        expect_registered(record);
        EXPECT_EQ(MUST(plist::parse(read_file(list))).entries["Other"].text, "kept");
    });
}

TEST(SystemRegistration, AnExistingSystemListEndsReadableByAll) {
    vantoria_test::private_root::run([] {
        Metadata record = library_record();
        ASSERT_EQ(register_library(record), (Outcome{0, ""}));
        std::string list = references::system_property_list(record.name);
        struct Case {
            mode_t mode;
            gid_t group;
        } cases[] = {{0600, 0}, {0640, 0}, {0664, 80}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.mode);
            ASSERT_EQ(::chown(list.c_str(), 0, c.group), 0);
            ASSERT_EQ(::chmod(list.c_str(), c.mode), 0);
            EXPECT_EQ(register_library(record), (Outcome{0, ""}));
            expect_registered(record);
        }
    });
}

TEST(SystemRegistration, CorrectsOnlyTheNativeInstrumentsFolders) {
    struct Case {
        const char* name;
        std::string folder;
        mode_t mode;
        gid_t group;
        const char* outcome;  // "" for success
        mode_t after;
    };
    const std::vector<Case> cases = {
        {"service center open to all", service_center, 0777, 0, "", 0755},
        {"native instruments open to group 20", native_instruments, 0775, 20, "", 0755},
        {"service center open to group 80", service_center, 0775, 80, "", 0775},
        {"service center open to group 0", service_center, 0775, 0, "", 0775},
        {"application support open to all", "/Library/Application Support", 0777, 0,
         "VT-D1-103-001-032", 0777},
        {"preferences open to all", "/Library/Preferences", 01777, 0, "VT-D1-103-002-032", 01777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vantoria_test::private_root::run([&] {
            make_folder(service_center, 0755);
            make_folder("/Library/Preferences", 0755);
            make_folder(c.folder, c.mode, 0, c.group);
            Metadata record = library_record();
            Outcome outcome = register_library(record);
            if (*c.outcome) {
                EXPECT_EQ(outcome, (Outcome{1, std::string(c.outcome) + "\n"}));
                EXPECT_EQ(list_folder(service_center), std::vector<std::string>{});
            } else {
                EXPECT_EQ(outcome, (Outcome{0, ""}));
                expect_registered(record);
            }
            EXPECT_EQ(facts(c.folder).mode, c.after);
        });
    }
}

TEST(SystemRegistration, RefusesBeforeWritingAnything) {
    vantoria_test::private_root::run([] {
        Metadata record = library_record();
        Metadata stale = record;
        stale.hfs = "Macintosh HD:Users:Shared:Elsewhere:";
        EXPECT_EQ(register_library(stale), failed("Caminho HFS inconsistente."));
        EXPECT_EQ(register_library(record, 65534),
                  failed("Registro administrativo exige elevação."));
        EXPECT_EQ(list_folder("/Library"), std::vector<std::string>{});

        make_folder(service_center, 0755);
        ::symlink("/etc/hostname", (service_center + "/Lib.xml").c_str());
        EXPECT_EQ(register_library(record), (Outcome{1, "VT-D1-103-001-042\n"}));
        EXPECT_FALSE(present(references::system_property_list(record.name)));
    });
}

TEST(SystemRegistration, UnregistersOnlyRecordsThatStillDescribeTheLibrary) {
    vantoria_test::private_root::run([] {
        Metadata record = library_record();
        std::string xml = references::service_center_xml(record.name);
        std::string list = references::system_property_list(record.name);
        ASSERT_EQ(register_library(library_record("Lib", "Other")), (Outcome{0, ""}));
        EXPECT_EQ(unregister_library(record), failed("VT-D1-106-001-003"));
        ASSERT_EQ(register_library(record), (Outcome{0, ""}));
        MUST(plist::system_tool().write_string(list, "ContentDir", "Macintosh HD:Elsewhere:"));
        EXPECT_EQ(unregister_library(record), failed("VT-D1-106-002-003"));
        write_file(list, "<plist version=\"1.0\"><array/></plist>");
        EXPECT_EQ(unregister_library(record), failed("VT-D1-106-002-002"));
        write_file(xml, "<not hints/>");
        EXPECT_EQ(unregister_library(record), failed("VT-D1-106-001-002"));
        EXPECT_TRUE(present(xml));

        ::unlink(list.c_str());
        ASSERT_EQ(register_library(record), (Outcome{0, ""}));
        EXPECT_EQ(unregister_library(record), (Outcome{0, ""}));
        EXPECT_FALSE(present(xml));
        EXPECT_FALSE(present(list));
    });
}

// The proof that the Service Center XML on disk is the library's, on which its removal rests.
TEST(SystemRegistration, ChecksThatTheXmlDescribesTheLibrary) {
    vantoria_test::private_root::run([] {
        Metadata record = library_record();
        std::string xml = references::service_center_xml(record.name);
        auto checked = [&] {
            bool other = false;
            auto path = references::check_xml(record, &other);
            return std::make_pair(path ? *path : path.error().text(), other);
        };
        ASSERT_EQ(register_library(record), (Outcome{0, ""}));
        EXPECT_EQ(checked(), std::make_pair(xml, false));
        ASSERT_EQ(register_library(library_record("Lib", "Other")), (Outcome{0, ""}));
        EXPECT_EQ(checked(),
                  std::make_pair(std::string("Referência pertence a outra biblioteca"), true));
        write_file(xml, "<a>\xFF</a>");
        EXPECT_EQ(checked(), std::make_pair(std::string("XML inválido"), false));
        Metadata invalid = record;
        invalid.name = "../Lib";
        EXPECT_FALSE(references::check_xml(invalid));
    });
}

// A removal that stopped after one of the two records went is finished by the next run; with
// nothing left there is nothing to refuse.
TEST(SystemRegistration, UnregisteringFinishesWhatAnEarlierRunLeft) {
    vantoria_test::private_root::run([] {
        Metadata record = library_record();
        std::string xml = references::service_center_xml(record.name);
        std::string list = references::system_property_list(record.name);
        for (const std::string& gone : {list, xml}) {
            SCOPED_TRACE(gone);
            ASSERT_EQ(register_library(record), (Outcome{0, ""}));
            ASSERT_EQ(::unlink(gone.c_str()), 0);
            EXPECT_EQ(unregister_library(record), (Outcome{0, ""}));
            EXPECT_FALSE(present(xml));
            EXPECT_FALSE(present(list));
        }
        EXPECT_EQ(unregister_library(record), (Outcome{0, ""}));

        ASSERT_EQ(register_library(library_record("Lib", "Other")), (Outcome{0, ""}));
        ASSERT_EQ(::unlink(list.c_str()), 0);
        EXPECT_EQ(unregister_library(record), failed("VT-D1-106-001-003"));
        EXPECT_TRUE(present(xml));
    });
}

// Another run on the same records (a first writer still finishing while the job is pressed
// again) removes a record at the moment this run removes it: a record gone by then counts as
// removed, and any other failure of the removal has its code.
TEST(SystemRegistration, ARecordRemovedMeanwhileByAnotherRunCountsAsRemoved) {
    vantoria_test::private_root::run([] {
        Metadata record = library_record();
        const std::string xml = references::service_center_xml(record.name);
        const std::string list = references::system_property_list(record.name);
        auto gone = [](const std::vector<std::string>& paths) {
            return [paths] {
                for (const std::string& path : paths)
                    std::remove(path.c_str());
            };
        };
        const struct Case {
            const char* name;
            std::string removing;             // the record whose removal the other run races
            std::function<void()> meanwhile;  // what the other run does at that moment
            Outcome expected;
        } cases[] = {
            {"the list goes at its removal", list, gone({list}), {0, ""}},
            {"the XML goes at its removal", xml, gone({xml}), {0, ""}},
            {"both go at the list's removal", list, gone({list, xml}), {0, ""}},
            {"a folder takes the XML's place", xml,
             [&] {
                 std::remove(xml.c_str());
                 ::mkdir(xml.c_str(), 0755);
             },
             failed("VT-D1-106-001-004")},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(register_library(record), (Outcome{0, ""}));
            const std::string leaf = c.removing.substr(c.removing.rfind('/') + 1);
            before_unlink = [&c, leaf, raced = false](const char* name) mutable {
                if (raced || leaf != name) return;
                raced = true;
                c.meanwhile();
            };
            EXPECT_EQ(unregister_library(record), c.expected);
            before_unlink = nullptr;
            EXPECT_FALSE(present(list));
            ::rmdir(xml.c_str());
            EXPECT_FALSE(present(xml));
        }
    });
}

// A system list that the property-list tool cannot change is kept beside itself, byte for byte
// and with its owner and mode, and the list is written afresh; an empty one is simply written.
TEST(SystemRegistration, AnUnreadableSystemListIsSetAsideAndWrittenAfresh) {
    struct Case {
        const char* name;
        std::string bytes;
        bool set_aside;
    };
    const std::vector<Case> cases = {
        {"truncated binary", "bplist00\xd1\x01\x02", true},
        {"truncated XML", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Con", true},
        {"an array", "<plist version=\"1.0\"><array/></plist>", true},
        {"larger than a preference list", std::string(8'388'609, ' '), true},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vantoria_test::private_root::run([&] {
            Metadata record = library_record();
            std::string list = references::system_property_list(record.name);
            make_folder("/Library/Preferences", 0755);
            write_file(list, c.bytes);
            ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
            EXPECT_EQ(register_library(record), (Outcome{0, ""}));
            expect_registered(record);

            std::vector<std::string> names = list_folder("/Library/Preferences");
            ASSERT_EQ(names.size(), c.set_aside ? 2u : 1u);
            EXPECT_EQ(names[0], "com.native-instruments.Lib.plist");
            if (!c.set_aside) return;
            const std::string prefix = names[0] + ".damaged-";
            ASSERT_TRUE(names[1].starts_with(prefix)) << names[1];
            EXPECT_EQ(names[1].size(), prefix.size() + 36);
            const std::string kept = "/Library/Preferences/" + names[1];
            EXPECT_EQ(read_file(kept), c.bytes);
            EXPECT_EQ(facts(kept).mode, 0600u);
            EXPECT_EQ(facts(kept).uid, 0u);
        });
    }
}

// Only a safe file is set aside: a damaged list that is a link, has a second name or belongs
// to another user is refused with the list's own code, and nothing is moved or written.
TEST(SystemRegistration, AnUnsafeDamagedSystemListIsRefusedAndLeftInPlace) {
    struct Case {
        const char* name;
        std::function<void(const std::string& list)> make;
    };
    const std::string damaged = "bplist00\x01";
    const std::vector<Case> cases = {
        {"a link",
         [&](const std::string& list) {
             write_file("/Library/elsewhere.plist", damaged);
             ASSERT_EQ(::symlink("/Library/elsewhere.plist", list.c_str()), 0);
         }},
        {"a second name",
         [&](const std::string& list) {
             write_file(list, damaged);
             ASSERT_EQ(::link(list.c_str(), "/Library/Preferences/other"), 0);
         }},
        {"another owner",
         [&](const std::string& list) {
             write_file(list, damaged);
             ASSERT_EQ(::chown(list.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vantoria_test::private_root::run([&] {
            Metadata record = library_record();
            std::string list = references::system_property_list(record.name);
            make_folder("/Library/Preferences", 0755);
            c.make(list);
            std::vector<std::string> before = list_folder("/Library/Preferences");
            EXPECT_EQ(register_library(record), (Outcome{1, "VT-D1-103-002-042\n"}));
            EXPECT_EQ(list_folder("/Library/Preferences"), before);
            EXPECT_FALSE(present(references::service_center_xml(record.name)));
        });
    }
}
