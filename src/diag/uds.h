// What Kaprel knows of the diagnostic services themselves: the negative response, and which of
// them only asks for patience.
#pragma once

#include <cstdint>
#include <string_view>

namespace kaprel::uds {

inline constexpr uint8_t kNegativeResponse = 0x7F;
inline constexpr uint8_t kResponsePending = 0x78;

// "7F <service> <code>": the controller refused the request with service identifier `service`.
constexpr bool IsNegativeResponse(const uint8_t* data, uint32_t length) {
  return length >= 3 && data[0] == kNegativeResponse;
}

// "7F <service> 78", exactly: the request is being worked on; the answer follows within P2*.
constexpr bool IsResponsePending(const uint8_t* data, uint32_t length, uint8_t service) {
  return length == 3 && data[0] == kNegativeResponse && data[1] == service &&
         data[2] == kResponsePending;
}

// The first byte of a positive response to `service`.
inline constexpr uint8_t kPositiveResponseOffset = 0x40;

// Whether a message answers a request with service identifier `service`: a positive response
// (its service plus 0x40) or a negative response to that service. Anything else on the response
// identifier (a tester present's answer, an answer to an earlier request) answers another one.
constexpr bool IsAnswerTo(const uint8_t* data, uint32_t length, uint8_t service) {
  if (length == 0) return false;
  if (data[0] == kNegativeResponse) return length >= 3 && data[1] == service;
  return data[0] == service + kPositiveResponseOffset;
}

// The name the diagnostic standard (its 2013 edition) gives a negative response code
// ("requestOutOfRange").
std::string_view NegativeResponseName(uint8_t code);

}  // namespace kaprel::uds
