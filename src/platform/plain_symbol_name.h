// The name under which a system without stdcall decoration exports an entry point.
#pragma once

#include <string>

namespace kaprel::platform {

// "_TevCanInit@0" -> "TevCanInit".
inline std::string PlainSymbolName(const char* decorated) {
  std::string name(decorated);
  if (!name.empty() && name[0] == '_') name.erase(0, 1);
  size_t at = name.find('@');
  if (at != std::string::npos) name.resize(at);
  return name;
}

}  // namespace kaprel::platform
