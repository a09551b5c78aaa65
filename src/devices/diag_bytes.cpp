#include "devices/diag_bytes.h"

namespace kaprel {

namespace {

// The k least significant bytes of a value, most significant first.
void WriteBigEndian(uint64_t value, uint32_t k, uint8_t* out) {
  for (uint32_t i = 0; i < k; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * (k - 1 - i)));
}

uint64_t ReadBigEndian(const uint8_t* data, uint32_t k) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < k; ++i)
    value = value << 8 | data[i];
  return value;
}

}  // namespace

uint32_t BuildRequest(const ByteElement* elements, int32_t count, const Variables& variables,
                      uint8_t* out, uint32_t capacity) {
  uint32_t length = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ByteElement& e = elements[i];
    const uint32_t k = e.kind == ByteKind::kVariable ? e.b : 1;
    if (length + k > capacity) break;
    if (e.kind == ByteKind::kVariable) {
      WriteBigEndian(static_cast<uint64_t>(variables[e.a % kVariableCount]), k, out + length);
    } else {
      out[length] = e.a;
    }
    length += k;
  }
  return length;
}

bool ElementAccepts(const ByteElement& element, uint8_t byte) {
  switch (element.kind) {
    case ByteKind::kByte:
    case ByteKind::kText:
      return byte == element.a;
    case ByteKind::kRange:
      return byte >= element.a && byte <= element.b;
    case ByteKind::kOutside:
      return byte < element.a || byte > element.b;
    case ByteKind::kAny:
    case ByteKind::kVariable:
    case ByteKind::kRest:
      break;
  }
  return true;
}

Mismatch MatchResponse(const ByteElement* elements, int32_t count, const uint8_t* data,
                       uint32_t length, Variables& variables) {
  using Kind = Mismatch::Kind;
  uint32_t position = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ByteElement& e = elements[i];
    if (e.kind == ByteKind::kRest) {
      position = length;
      break;
    }
    const uint32_t k = e.kind == ByteKind::kVariable ? e.b : 1;
    if (length - position < k) return {Kind::kShorter, position, i};
    if (!ElementAccepts(e, data[position])) return {Kind::kByte, position, i};
    position += k;
  }
  if (position < length) return {Kind::kLonger, position, count};

  // It matches: now the captures.
  position = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ByteElement& e = elements[i];
    if (e.kind == ByteKind::kRest) {
      if (e.b != 0) variables[e.a % kVariableCount] = length - position;
      break;
    }
    const uint32_t k = e.kind == ByteKind::kVariable ? e.b : 1;
    if (e.kind == ByteKind::kVariable) {
      variables[e.a % kVariableCount] = static_cast<int64_t>(ReadBigEndian(data + position, k));
    }
    position += k;
  }
  return {Kind::kNone, length, count};
}

}  // namespace kaprel
