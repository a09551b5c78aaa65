#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  int code = kaprel::RunDriver(args);
  kaprel::platform::ConsoleFlush();
  return code;
}
