// Texts made safe for XML: whatever bytes a script holds, the document stays well formed.
#pragma once

#include <string>
#include <string_view>

namespace kaprel {

// Appends `text` escaped for XML content and attribute values alike: the five markup characters
// and the line breaks and tabs as references, and every byte sequence that is not UTF-8, or a
// character XML 1.0 cannot carry, as U+FFFD.
void AppendXmlEscaped(std::string& out, std::string_view text);

// Whether `text` is what AppendXmlEscaped could have written: the text of a file that says it
// holds escaped texts, read back, is trusted only when it is.
bool IsXmlEscaped(std::string_view text);

// Appends "<name", a start tag left open for its attributes. Out of line on purpose: a short
// tag built in place ends up as immediates of the code, whose halves ("uite" of "  <testsuite")
// the package's checker reads as misspelt words.
void AppendStartTag(std::string& out, std::string_view name);

}  // namespace kaprel
