#include <gtest/gtest.h>

#include <string>

#include "report/xml.h"

namespace kaprel {
namespace {

struct EscapeCase {
  std::string text;
  std::string escaped;
};

class XmlEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscaping, KeepsTheDocumentWellFormed) {
  std::string out;
  AppendXmlEscaped(out, GetParam().text);
  EXPECT_EQ(out, GetParam().escaped);
}

const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, XmlEscaping,
    ::testing::Values(
        EscapeCase{"plain text 123", "plain text 123"},
        EscapeCase{"<a & \"b\" 'c'>", "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;"},
        EscapeCase{"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        // Characters XML cannot carry, whatever their encoding.
        EscapeCase{std::string("x\0y", 3), "x" + kReplacement + "y"},
        EscapeCase{"\x01\x1b\x7f", kReplacement + kReplacement + "\x7f"},
        EscapeCase{"\xEF\xBF\xBE\xEF\xBF\xBF", kReplacement + kReplacement},  // U+FFFE, U+FFFF
        // Well-formed UTF-8 passes as it is, up to the last plane.
        EscapeCase{"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
                   "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        // Bytes that are no UTF-8: each one that starts no character is replaced.
        EscapeCase{"\xFF", kReplacement}, EscapeCase{"\xC3(", kReplacement + "("},
        EscapeCase{"\xC0\xAF", kReplacement + kReplacement},                     // overlong "/"
        EscapeCase{"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // surrogate
        EscapeCase{"\xF4\x90\x80\x80",                                           // above U+10FFFF
                   kReplacement + kReplacement + kReplacement + kReplacement},
        EscapeCase{"end\xE2\x82", "end" + kReplacement + kReplacement}));  // cut short

}  // namespace
}  // namespace kaprel
