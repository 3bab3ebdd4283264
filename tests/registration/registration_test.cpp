#include <gtest/gtest.h>

#include <string>

#include "core/src/registration/metadata.hpp"
#include "core/src/registration/product_hints.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vantoria_core;
using namespace vantoria_core::registration;

namespace {

std::string hints_xml(const std::string& product_body) {
    return "<ProductHints spec=\"1\">\n  <Product version=\"3\">\n" + product_body +
           "  </Product>\n</ProductHints>";
}

std::string leaves(const std::string& name = "My Library", const std::string& extra = "") {
    return "    <Name>" + name + "</Name>\n    <HU>ABC123</HU>\n    <JDX>xyz-9</JDX>\n" + extra;
}

std::string error_of(std::string_view xml) {
    auto parsed = parse(xml);
    return parsed ? "ok" : parsed.error().text();
}

Metadata record_for(const std::string& xml_block) {
    Metadata record;
    record.xml = MUST(extract(xml_block));
    Hints hints = MUST(parse(record.xml));
    record.name = hints.name;
    record.hu = hints.hu;
    record.jdx = hints.jdx;
    record.contentVersion = hints.content_version.value_or("1.0.0");
    record.library = "/Users/Shared/My Library";
    record.hfs = "Macintosh HD:Users:Shared:My Library:";
    return record;
}

}  // namespace

TEST(Registration, NamesFollowKontaktsRules) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {std::string(180, 'a'), true},
        {std::string(181, 'a'), false},
        {[] {
             std::string s;
             for (int i = 0; i < 90; ++i)
                 s += "\xC3\xA9";
             return s;
         }(),
         true},
        {[] {
             std::string s;
             for (int i = 0; i < 91; ++i)
                 s += "\xC3\xA9";
             return s;
         }(),
         false},
        {"", false},
        {"CON", false},
        {"con", false},
        {"Con.txt", false},
        {"LPT1.anything", false},
        {"aux.x.y", false},
        {"CONSOLE", true},
        {"COM0", true},
        {"COM10", true},
        {"LPT", true},
        {"xCON", true},
        {".hidden", true},
        {"Library.", false},
        {"Library\xC2\xA0", false},
        {"\tLibrary", false},
        {"My Library", true},
        {"a:b", false},
        {"a|b", false},
        {"a\x7F", false},
        {"a\xC2\x85"
         "b",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = validate_name(c.name);
        EXPECT_EQ(result.has_value(), c.valid);
        if (!result) {
            EXPECT_EQ(result.error().text(), "Nome da biblioteca inválido no NICNT.");
        }
    }
}

TEST(Registration, VersionsAreDottedNumbersWithAnOptionalTail) {
    for (const char* good : {"1", "1.2.3.4", "1.2.3.4-beta.1", "2.0+build-5", "10.0-rc1"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(validate_version(good));
    }
    for (const char* bad : {"1.2.3.4.5", "v1", ".1", "1.", "1-", "1 ", "1\n", "", "1.2-a b"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(validate_version(bad).error().text(), "Versão do conteúdo inválida");
    }
}

TEST(Registration, ExtractFindsTheOneBlockAndNormalisesIt) {
    std::string block =
        "<ProductHints>\r\n  <Product>\r\n\r\n    <Name>My Library</Name>\r  "
        "  <HU>ABC123</HU>\n   \n    <JDX>xyz-9</JDX>  \n  </Product>\n"
        "</ProductHints>";
    std::string nicnt = std::string("\x00\x01\xFF<ProductHintsX>", 18) + "\xEF\xBB\xBF" + block +
                        std::string("\x00\xFE junk", 7);
    EXPECT_EQ(MUST(extract(nicnt)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductHints>\n  <Product>\n"
              "    <Name>My Library</Name>\n    <HU>ABC123</HU>\n    <JDX>xyz-9</JDX>  \n"
              "  </Product>\n</ProductHints>\n");

    std::string tabbed = hints_xml(leaves());
    tabbed.replace(13, 1, "\t");
    EXPECT_TRUE(extract(tabbed));

    struct Case {
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"no block here", "ProductHints não encontrado no NICNT."},
        {"<ProductHintsX></ProductHintsX>", "ProductHints não encontrado no NICNT."},
        {"<ProductHints><Product>", "ProductHints incompleto"},
        {hints_xml(leaves()) + "..." + hints_xml(leaves()), "Múltiplos blocos ProductHints"},
        {"<ProductHints> " + std::string("\xFF") + "</ProductHints>", "XML não está em UTF-8"},
        {"<ProductHints></ProductHints>", "ProductHints precisa conter um Product."},
        {std::string(nicnt_limit + 1, ' '), "NICNT excede o limite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(extract(c.bytes).error().text(), c.error);
    }
    // A first block without its own closing tag runs to the next block's closing tag.
    EXPECT_EQ(extract("<ProductHints><Product>" + hints_xml(leaves())).error().text(),
              "XML incompleto");
}

TEST(Registration, ParseReadsTheFieldsOfTheOneProduct) {
    Hints hints = MUST(parse(hints_xml(leaves("Bass &amp; Drums"))));
    EXPECT_EQ(hints.name, "Bass & Drums");
    EXPECT_EQ(hints.hu, "ABC123");
    EXPECT_EQ(hints.jdx, "xyz-9");
    EXPECT_FALSE(hints.content_version);

    hints = MUST(
        parse("<?xml version=\"1.0\"?><!-- note --><?pi x?>" +
              hints_xml(leaves("&#65;&#x42;<![CDATA[C]]>",
                               "<Extra><ContentVersion> 2.1.0 </ContentVersion></Extra><Other/>")) +
              "\n "));
    EXPECT_EQ(hints.name, "ABC");
    EXPECT_EQ(hints.content_version, "2.1.0");
    EXPECT_EQ(MUST(parse("<ProductHints><Product><Name>N</Name><HU>h</HU><JDX>j</JDX>"
                         "</Product><Note/></ProductHints>"))
                  .name,
              "N");
    EXPECT_EQ(MUST(parse(hints_xml(leaves("a", "<HU2 x:y=\"1\"/>")))).name, "a");
}

TEST(Registration, ParseRefusesEveryMalformedDocument) {
    std::string deep_ok, deep_bad;
    for (int i = 0; i < 62; ++i)
        deep_ok += "<d>";
    for (int i = 0; i < 62; ++i)
        deep_ok += "</d>";
    for (int i = 0; i < 63; ++i)
        deep_bad += "<d>";
    for (int i = 0; i < 63; ++i)
        deep_bad += "</d>";
    std::string many;
    for (int i = 0; i < 99'995; ++i)
        many += "<e/>";
    struct Case {
        std::string xml;
        std::string error;
    };
    const Case cases[] = {
        {hints_xml(leaves("a", deep_ok)), "ok"},
        {hints_xml(leaves("a", deep_bad)), "XML excede os limites estruturais"},
        {hints_xml(leaves("a", many)), "ok"},
        {hints_xml(leaves("a", many + "<e/>")), "XML excede os limites estruturais"},
        {"<ProductHints><Product></ProductHints>", "XML ProductHints inválido"},
        {"</ProductHints>", "XML ProductHints inválido"},
        {hints_xml(leaves("a & b")), "XML ProductHints inválido"},
        {"<ProductHints><!-- open", "XML ProductHints inválido"},
        {"<ProductHints><![CDATA[x", "XML ProductHints inválido"},
        {"<ProductHints", "XML ProductHints inválido"},
        {"<ProductHints a=\"<b\">\n  <Product>\n" + leaves() + "  </Product>\n</ProductHints>",
         "XML ProductHints inválido"},
        {hints_xml(leaves("a", "<e a='x<y'/>")), "XML ProductHints inválido"},
        {"<?xml version=\"1.0\"?>" + hints_xml(leaves()), "ok"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>" + hints_xml(leaves()), "ok"},
        {"\n<?xml version=\"1.0\"?>" + hints_xml(leaves()), "XML ProductHints inválido"},
        {hints_xml(leaves("a", "<?xml version=\"1.0\"?>")), "XML ProductHints inválido"},
        {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?>" + hints_xml(leaves()),
         "XML ProductHints inválido"},
        {"<ProductHints xmlns=\"urn:x\"/>", "Namespace XML não suportado"},
        {"<ProductHints xmlns:a=\"urn:x\"/>", "Namespace XML não suportado"},
        {"<a:ProductHints/>", "Namespace XML não suportado"},
        {"<ProductHints a=\"1\" a=\"2\"/>", "Atributo XML inválido"},
        {"<ProductHints a/>", "Atributo XML inválido"},
        {"<ProductHints a=1/>", "Atributo XML inválido"},
        {"<ProductHints>", "XML incompleto"},
        {"<ProductHints/><ProductHints/>", "Múltiplos elementos XML"},
        {"x<ProductHints/>", "Texto fora da raiz XML"},
        {"<![CDATA[]]><ProductHints/>", "Texto fora da raiz XML"},
        {hints_xml(leaves("&nbsp;")), "Entidade XML não permitida"},
        {hints_xml(leaves("&#0;")), "Entidade XML não permitida"},
        {"&amp;<ProductHints/>", "Entidade fora da raiz XML"},
        {"<!DOCTYPE x [<!ENTITY e \"v\">]><ProductHints/>",
         "Declarações externas não são permitidas"},
        {"", "XML vazio"},
        {"<!-- only -->", "XML vazio"},
        {"<Hints/>", "Raiz ProductHints ausente"},
        {"<ProductHints/>", "ProductHints precisa conter um Product."},
        {"<ProductHints><Product/><Product/></ProductHints>",
         "ProductHints precisa conter um Product."},
        {hints_xml(leaves("a", "<x><Name>b</Name></x>")), "Campo NICNT ausente ou ambíguo: Name"},
        {hints_xml(leaves("a<b/>")), "Campo NICNT ausente ou ambíguo: Name"},
        {hints_xml("<Name>a</Name><JDX>j</JDX>"), "Campo NICNT ausente ou ambíguo: HU"},
        {hints_xml("<Name>a</Name><HU>   </HU><JDX>j</JDX>"), "Campo NICNT inválido: HU"},
        {hints_xml("<Name>a</Name><HU>" + std::string(4096, 'h') + "</HU><JDX>j</JDX>"), "ok"},
        {hints_xml("<Name>a</Name><HU>" + std::string(4097, 'h') + "</HU><JDX>j</JDX>"),
         "Campo NICNT inválido: HU"},
        {hints_xml("<Name>a</Name><HU>a&#7;b</HU><JDX>j</JDX>"), "Campo NICNT inválido: HU"},
        {hints_xml(leaves("CON")), "Nome da biblioteca inválido no NICNT."},
        {hints_xml(leaves("a", "<ContentVersion>v2</ContentVersion>")),
         "Versão do conteúdo inválida"},
        {std::string(nicnt_limit + 1, ' '), "XML excede o limite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 120));
        EXPECT_EQ(error_of(c.xml), c.error);
    }
}

TEST(Registration, ValidateHoldsTheRecordToItsOwnXml) {
    std::string with_version =
        hints_xml(leaves("My Library", "<ContentVersion>2.1.0</ContentVersion>"));
    Metadata good = record_for(hints_xml(leaves()));
    EXPECT_TRUE(good.validate());
    good.contentVersion = "7.0";
    EXPECT_TRUE(good.validate());
    good.hfs.clear();
    EXPECT_TRUE(good.validate());

    struct Case {
        const char* label;
        std::function<void(Metadata&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"name case", [](Metadata& m) { m.name = "my library"; },
         "Metadados inconsistentes com o NICNT"},
        {"hu", [](Metadata& m) { m.hu = "ABC124"; }, "Metadados inconsistentes com o NICNT"},
        {"version differs from xml", [](Metadata& m) { m.contentVersion = "2.1.1"; },
         "Metadados inconsistentes com o NICNT"},
        {"bad version", [](Metadata& m) { m.contentVersion = "2.1.0."; },
         "Metadados inconsistentes com o NICNT"},
        {"empty library", [](Metadata& m) { m.library.clear(); }, "Caminho da biblioteca inválido"},
        {"long library", [](Metadata& m) { m.library = std::string(32'761, 'a'); },
         "Caminho da biblioteca inválido"},
        {"nul", [](Metadata& m) { m.library = std::string("/a\0b", 4); },
         "Caminho da biblioteca inválido"},
        {"xml", [](Metadata& m) { m.xml = "<x/>"; }, "Raiz ProductHints ausente"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Metadata record = record_for(with_version);
        ASSERT_TRUE(record.validate());
        c.change(record);
        EXPECT_EQ(record.validate().error().text(), c.error);
    }
    Metadata unversioned = record_for(hints_xml(leaves()));
    unversioned.contentVersion = "1.0-";
    EXPECT_EQ(unversioned.validate().error().text(), "Versão do conteúdo inválida");
    unversioned.contentVersion = "1.0";
    unversioned.library = std::string(32'760, 'a');
    EXPECT_TRUE(unversioned.validate());
}

TEST(Registration, JsonFormRoundTripsAndIsReadStrictly) {
    Metadata record = record_for(hints_xml(leaves()));
    std::string text = json::dump(to_json(record));
    EXPECT_TRUE(text.starts_with("{\"contentVersion\":"));
    EXPECT_EQ(MUST(read_json(text)), record);

    json::Json value = to_json(record);
    value.erase("hfs");
    value["extra"] = {1, 2};
    Metadata without_hfs = MUST(from_json(value));
    EXPECT_EQ(without_hfs.hfs, "");
    EXPECT_EQ(without_hfs.name, record.name);

    value = to_json(record);
    value.erase("contentVersion");
    EXPECT_EQ(from_json(value).error().text(), "missing field `contentVersion`");
    value = to_json(record);
    value["hu"] = 5;
    EXPECT_EQ(from_json(value).error().text(), "invalid type for `hu`: expected a string");
    value["hu"] = nullptr;
    EXPECT_FALSE(from_json(value));
    EXPECT_EQ(read_json(R"({"name":"a","name":"b"})").error().text(), "duplicate field `name`");
    EXPECT_FALSE(read_json("[]"));
}
