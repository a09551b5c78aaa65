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

// The reports as the console shows them, one line each.
inline std::string Printed(const ParseErrors& errors) {
  std::string text;
  for (const ParseError& error : errors)
    text += FormatParseError(error);
  return text;
}

// Parses one statement into `model`; returns its reports as printed and whether it accepted.
struct ParseResult {
  bool accepted;
  std::string output;
};

inline ParseResult Parse(ProgramModel& model, const std::string& statement) {
  std::vector<char> text(statement.begin(), statement.end());
  text.push_back('\0');
  ParseErrors errors;
  const bool accepted = ParseStatement(model, text.data(), errors);
  return ParseResult{accepted, Printed(errors)};
}

// Parses statements that must all be accepted.
inline void ParseAll(ProgramModel& model, const std::vector<std::string>& statements) {
  for (const std::string& s : statements) {
    ParseResult r = Parse(model, s);
    ASSERT_TRUE(r.accepted) << s << "\n" << r.output;
  }
}

// A statement the parser must refuse with exactly `report`, taking no entry.
inline void ExpectRejected(ProgramModel& model, const std::string& statement,
                           const std::string& report) {
  const int before = model.instructionCount;
  ParseResult r = Parse(model, statement);
  EXPECT_FALSE(r.accepted) << statement;
  EXPECT_EQ(r.output, report) << statement;
  EXPECT_EQ(model.instructionCount, before) << statement;
}

// A refusal: what stands before the statement, the statement, and its exact report.
struct RejectionCase {
  std::vector<std::string> setup;
  std::string statement;
  std::string report;
};

// The setup into a fresh model, then the statement on `row`, which must be refused.
inline void ExpectRejected(const RejectionCase& c, int row) {
  auto model = NewProgramModel();
  ParseAll(*model, c.setup);
  model->currentRow = row;
  ExpectRejected(*model, c.statement, c.report);
}

// The console line of a parse error, as the report prints it.
inline std::string ErrorReport(int row, const std::string& mnemonic, int code,
                               const std::string& detail, const std::string& text) {
  return "On row " + std::to_string(row) + ", Error(" + std::to_string(code) + "): (" + mnemonic +
         "). " + kParseErrorTexts[static_cast<size_t>(code)] + " " + detail +
         " - [parse error on " + text + "]\n";
}

// System error codes as this platform reports them, for the messages that print them: a write to
// a file that was never created (EBADF, on Windows ERROR_INVALID_HANDLE), and creating a file
// in a folder that is not there (ENOENT, on Windows ERROR_PATH_NOT_FOUND).
inline int WriteErrorOfAFileNeverCreated() {
  int error = 0;
  EXPECT_FALSE(platform::WriteFile(platform::File{}, "x", 1, &error));
  return error;
}

inline int CreateErrorInAMissingFolder() {
  int error = 0;
  platform::File file = platform::CreateForWriting("no/such/folder/file", &error);
  EXPECT_FALSE(file.valid());
  platform::CloseFile(file);
  return error;
}

}  // namespace kaprel::testing
