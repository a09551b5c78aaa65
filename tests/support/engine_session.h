// A fresh program model and run state with a context around them, for tests and benchmarks.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "run/run_state.h"
#include "script/parser.h"
#include "script/program_model.h"

namespace kaprel::testing {

struct EngineSession {
  ProgramModelPtr model = NewProgramModel();
  std::unique_ptr<RunState> state = std::make_unique<RunState>();
  LogFile log;
  Backends backends;
  RunContext ctx{*model, *state, log, backends, IoWait{}};

  int64_t& Var(int n) { return state->variables[static_cast<size_t>(n)]; }

  // Adds a range entry as the range reader would store it.
  int AddRange(int64_t lower, int64_t upper, const char* text = "") {
    int index = model->ranges.count++;
    model->ranges[index].lower = lower;
    model->ranges[index].upper = upper;
    std::snprintf(model->ranges[index].text, sizeof model->ranges[index].text, "%s", text);
    return index;
  }

  // Parses one statement that is expected to be accepted; answers whether it was.
  bool Parse(const std::string& statement) {
    std::string text = statement;
    ParseErrors errors;
    return ParseStatement(*model, text.data(), errors);
  }
};

}  // namespace kaprel::testing
