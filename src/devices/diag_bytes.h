// The byte strings of the diagnostic instructions at run time: the request one stands for, and
// whether a whole response matches one. Pure functions over the variables they read or capture.
#pragma once

#include <array>
#include <cstdint>

#include "script/program_model.h"

namespace kaprel {

using Variables = std::array<int64_t, kVariableCount>;

// Writes the request's bytes (at most `capacity`) and answers how many there are: "VARn:k" is
// the variable's k least significant bytes, most significant first.
uint32_t BuildRequest(const ByteElement* elements, int32_t count, const Variables& variables,
                      uint8_t* out, uint32_t capacity);

// Where a response first differs from a byte string, if it does.
struct Mismatch {
  enum class Kind : uint8_t {
    kNone,
    kByte,     // the byte at `position` is not what `element` asks
    kShorter,  // the response ends at `position`, where `element` asks for more
    kLonger,   // the string ends at `position`, where the response goes on
  };
  Kind kind;
  uint32_t position;
  int32_t element;
};

// Matches the whole response; only a response that matches stores its captures ("VARn:k" and
// "..VARn"), so a failure leaves every variable as it was.
Mismatch MatchResponse(const ByteElement* elements, int32_t count, const uint8_t* data,
                       uint32_t length, Variables& variables);

// Whether one element accepts one byte (for "VARn:k" and "..", any byte does).
bool ElementAccepts(const ByteElement& element, uint8_t byte);

}  // namespace kaprel
