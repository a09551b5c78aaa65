// Which interface a CAN net is on a SocketCAN bench: the net's item in KAPREL_SOCKETCAN_NETS
// ("1=vcan0,2=can1"), else the bench file's line "can CAN<n> <interface>", else can<n-1> (CAN1 is
// can0, the first adapter). The SocketCAN library opens that interface, and names it to Kaprel's
// bus trace (TevCanInterfaceName). Header only and free of system calls.
#pragma once

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

// The item of `nets` whose number (as atoi reads what stands before "=") is the net's.
inline std::optional<std::string_view> InterfaceFromNetsVariable(int32_t net,
                                                                 std::string_view nets) {
  while (true) {
    const size_t comma = nets.find(',');
    const std::string_view item = nets.substr(0, comma);
    const size_t equals = item.find('=');
    if (equals != std::string_view::npos &&
        std::atoi(std::string(item.substr(0, equals)).c_str()) == net) {
      return item.substr(equals + 1);
    }
    if (comma == std::string_view::npos) return std::nullopt;
    nets.remove_prefix(comma + 1);
  }
}

// `fromBenchFile(name)` answers the interface the bench file gives the net called `name`
// ("CAN1"), or null.
template <typename BenchLookup>
std::string CanInterfaceName(int32_t net, std::string_view nets, BenchLookup fromBenchFile) {
  if (auto name = InterfaceFromNetsVariable(net, nets)) return std::string(*name);
  if (const char* name = fromBenchFile("CAN" + std::to_string(net))) return name;
  return "can" + std::to_string(net - 1);
}

namespace can_interface_detail {

inline bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace can_interface_detail

// The interface of the line "can <name> <interface>" in a bench file's whole text, for a program
// that does not read the bench file otherwise; `out` holds it. Words are separated by blanks, tabs
// or a CR, and a word that begins with "#" ends the line.
inline const char* CanLineInterface(std::string_view text, std::string_view name,
                                    std::string& out) {
  constexpr std::string_view kBlanks = " \t\r";
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    std::array<std::string_view, 3> words;
    size_t count = 0;
    while (count < words.size()) {
      const size_t start = line.find_first_not_of(kBlanks);
      if (start == std::string_view::npos || line[start] == '#') break;
      line.remove_prefix(start);
      const size_t stop = line.find_first_of(kBlanks);
      words[count++] = line.substr(0, stop);
      line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
    }
    if (count == 3 && words[0] == "can" &&
        can_interface_detail::SameNameIgnoringCase(words[1], name)) {
      out = words[2];
      return out.c_str();
    }
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return nullptr;
}

}  // namespace bench
