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

// "7F <service> 78": the request is being worked on; the answer follows within P2*.
constexpr bool IsResponsePending(const uint8_t* data, uint32_t length, uint8_t service) {
  return IsNegativeResponse(data, length) && data[1] == service && data[2] == kResponsePending;
}

// The name the diagnostic standard gives a negative response code ("requestOutOfRange").
std::string_view NegativeResponseName(uint8_t code);

}  // namespace kaprel::uds
