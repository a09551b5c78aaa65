// The driver's console output: everything it prints goes to standard output through here.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"

namespace kaprel {

inline void Print(std::string_view text) {
  platform::ConsoleWrite(text);
}

template <typename... Args>
void Printf(const char* format, Args... args) {
  char text[1024];
  int n = std::snprintf(text, sizeof text, format, args...);
  Print(std::string_view(text, Clamp(n, sizeof text)));
}

}  // namespace kaprel
