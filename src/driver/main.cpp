/*
 * Keeps the arguments as strings that outlive the views on them, runs the driver and flushes the
 * console before returning its code.
 */
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = kaprel::platform::CommandLineArguments(argc, argv);
  const std::vector<std::string_view> views(args.begin(), args.end());
  int code = kaprel::RunDriver(views, kaprel::kRealPhases, kaprel::Interruptions::kFinishRun);
  kaprel::platform::ConsoleFlush();
  return code;
}
