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

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    do {
      path_ = base / ("kaprel-" + std::to_string(platform::Random32()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ignored;  // Windows keeps a file that is still open, and its folder
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name, const std::string& content) const {
    std::string full = (path_ / name).string();
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kaprel::testing
