// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/catalogue.h"
#include "script/parser.h"
#include "script/program_model.h"
#include "temp_dir.h"

namespace kaprel::testing {

// What `action` printed on standard output.
inline std::string CaptureConsole(const std::function<void()>& action) {
  platform::ConsoleFlush();
  ::testing::internal::CaptureStdout();
  action();
  platform::ConsoleFlush();
  return ::testing::internal::GetCapturedStdout();
}

// Parses one statement into `model`; returns what the parser printed and whether it accepted.
struct ParseResult {
  bool accepted;
  std::string output;
};

inline ParseResult Parse(ProgramModel& model, const std::string& statement) {
  std::vector<char> text(statement.begin(), statement.end());
  text.push_back('\0');
  bool accepted = false;
  std::string output = CaptureConsole([&] { accepted = ParseStatement(model, text.data()); });
  return ParseResult{accepted, output};
}

// Parses statements that must all be accepted.
inline void ParseAll(ProgramModel& model, const std::vector<std::string>& statements) {
  for (const std::string& s : statements) {
    ParseResult r = Parse(model, s);
    ASSERT_TRUE(r.accepted) << s << "\n" << r.output;
  }
}

// The console line of a parse error, as the report prints it.
inline std::string ErrorReport(int row, const std::string& mnemonic, int code,
                               const std::string& detail, const std::string& text) {
  return "On row " + std::to_string(row) + ", Error(" + std::to_string(code) + "): (" + mnemonic +
         "). " + kParseErrorTexts[static_cast<size_t>(code)] + " " + detail +
         " - [parse error on " + text + "]\n";
}

}  // namespace kaprel::testing
