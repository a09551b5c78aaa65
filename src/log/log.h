// The result log: header, verdict lines, comment lines and footer, in text or HTML, each written
// to the file in one write and, with -verbose, echoed to the console in its text form.
#pragma once

#include <span>
#include <string_view>

#include "base/output_lock.h"
#include "platform/platform.h"

namespace kaprel {

struct LogFile {
  platform::File file;
  bool html = false;
  bool verbose = false;
  // Also hands the text form of every verdict and comment line to `mirror` (the CI report).
  void (*mirror)(void* context, std::string_view line) = nullptr;
  void* mirrorContext = nullptr;
  OutputLock* lock = nullptr;  // shared with the run's other writers when it may be interrupted
};

// Where a verdict line comes from: the current instruction's row and mnemonic.
struct LineOrigin {
  int row;
  const char* mnemonic;
};

// Each returns true when the line reached the file. On a failed write they print the fatal
// message and return false; the run goes on.
bool LogHeader(LogFile& log);
bool LogFail(LogFile& log, const LineOrigin& origin, std::string_view text);
bool LogSuccess(LogFile& log, const LineOrigin& origin, std::string_view text);
bool LogNotify(LogFile& log, const LineOrigin& origin, std::string_view text);
bool LogComment(LogFile& log, std::string_view label, std::string_view text);
// The same line with its text in pieces, each put straight into the line.
bool LogComment(LogFile& log, std::string_view label, std::span<const std::string_view> text);
// Writes the footer and closes the file.
bool LogFooter(LogFile& log);

}  // namespace kaprel
