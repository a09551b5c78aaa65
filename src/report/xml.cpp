#include "report/xml.h"

#include <cstdint>

namespace kaprel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The code point of the UTF-8 sequence at text[i], and its length; length 0 when the bytes
// there are no well-formed sequence (overlong forms and surrogates included).
struct Decoded {
  uint32_t codePoint;
  size_t length;
};

Decoded DecodeUtf8(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint32_t cp = 0;
  uint32_t least = 0;
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u, least = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + length > text.size()) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0u) != 0x80u) return {0, 0};
    cp = (cp << 6) | (byte(k) & 0x3Fu);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

// The characters of XML 1.0.
bool XmlCanCarry(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The characters escaping writes as references, and their references.
struct Escape {
  char c;
  std::string_view reference;
};
constexpr Escape kEscapes[] = {
    {'&', "&amp;"},   {'<', "&lt;"},  {'>', "&gt;"},   {'"', "&quot;"},
    {'\'', "&apos;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"},
};

const Escape* EscapeOf(char c) {
  for (const Escape& e : kEscapes) {
    if (e.c == c) return &e;
  }
  return nullptr;
}

// The length of the reference at text[i], which escaping writes; 0 when there is none.
size_t ReferenceAt(std::string_view text, size_t i) {
  for (const Escape& e : kEscapes) {
    if (text.substr(i).starts_with(e.reference)) return e.reference.size();
  }
  return 0;
}

}  // namespace

void AppendStartTag(std::string& out, std::string_view name) {
  out.push_back('<');
  out.append(name);
}

void AppendXmlEscaped(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Decoded d = DecodeUtf8(text, i);
    if (d.length == 0) {  // one byte that starts no character
      out.append(kReplacement);
      ++i;
      continue;
    }
    if (!XmlCanCarry(d.codePoint)) {
      out.append(kReplacement);
    } else if (const Escape* e = d.length == 1 ? EscapeOf(text[i]) : nullptr) {
      out.append(e->reference);
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
}

bool IsXmlEscaped(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      const size_t length = ReferenceAt(text, i);
      if (length == 0) return false;
      i += length;
      continue;
    }
    const Decoded d = DecodeUtf8(text, i);
    if (d.length == 0 || !XmlCanCarry(d.codePoint) || (d.length == 1 && EscapeOf(text[i])))
      return false;
    i += d.length;
  }
  return true;
}

}  // namespace kaprel
