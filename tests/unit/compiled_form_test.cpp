// The compiled run form against stepping the table with ExecuteInstruction, as -dbg does: small
// programs, each aimed at a shape of the compiled form or an operand form, run both ways from
// the same start and with the same random draws, must leave the same variables and loop state
// and write the same log lines, whole and cut off after any number of instructions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/compiled_form.h"
#include "engine/dispatcher.h"
#include "engine_session.h"
#include "seeded_random.h"
#include "test_support.h"

namespace kaprel {
namespace {

// What one run leaves behind and the two forms are compared by. The defaulted comparison takes in
// each member, so a member added here becomes part of the parity check at once, but it shows in a
// failure only when the output operator prints it too.
struct Outcome {
  std::vector<int64_t> variables;
  std::vector<int> loops;  // per instruction: counting flag and direction
  std::vector<std::string> lines;
  // True when a back-end fault was still pending at the end of the run, as after USE485 without
  // its library.
  bool fault;

  bool operator==(const Outcome&) const = default;
};

// GoogleTest prints both outcomes through this when they differ, which shows the variable or line
// that went wrong instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "variables:";
  for (int64_t v : o.variables)
    out << " " << v;
  out << "\nloops:";
  for (int v : o.loops)
    out << " " << v;
  out << "\nfault: " << o.fault << "\nlines:\n";
  for (const std::string& line : o.lines)
    out << line << "\n";
  return out;
}

// Log lines without their time stamps, which may differ between two runs.
std::vector<std::string> LinesOf(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  // Eight characters are cut from the front of a line. A line of eight or fewer stays whole, so an
  // unexpectedly short line still shows up in the comparison.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line.size() > 8 ? line.substr(8) : line);
  return lines;
}

// The stepped form is the reference: its outcome is what the compiled form is expected to match.
enum class Form { kCompiled, kStepped };

// Runs the parsed table one way, at most `cap` instructions, writing the log into `dir`. No
// back-end library is there: a device instruction that needs one stops the run.
Outcome RunOnce(testing::EngineSession& run, const testing::TempDir& dir, Form form, uint64_t cap,
                uint64_t* executed = nullptr) {
  int error = 0;
  run.log.file = platform::CreateForWriting((dir.path() / "log.txt").string().c_str(), &error);
  run.backends = Backends{};
  // A path that does not exist makes loading fail in the same way on each machine, whatever
  // libraries are installed there.
  run.backends.fileNames.fill("/nonexistent/libTevNone.so");
  // One session serves many runs, so the variables and loop state have to go back to their start
  // here. Without it a run would begin with the results of the one before.
  InitRunState(run.ctx);
  // With the same seed both forms draw the same numbers in the same order for operands such as
  // [1..1000]. A form that draws once too often or too seldom shows up in the values drawn
  // afterwards.
  testing::UseSeededRandom(*run.state, 12345);
  const uint32_t count = static_cast<uint32_t>(run.model->instructionCount);
  if (form == Form::kCompiled) {
    RunProgram(run.ctx, cap);
  } else {
    // The callback counts instructions as they are carried out, passes through a loop included, so
    // n is the length of the run and not of the table. Only the stepped form fills `executed`; a
    // compiled run leaves it untouched.
    uint64_t n = 0;
    StepTable(run.ctx, 0, cap, [&n](RunContext& ctx, uint32_t index) {
      ++n;
      return ExecuteInstruction(ctx, index);
    });
    if (executed != nullptr) *executed = n;
  }
  // The log has to be closed before it is read below, or lines still held in a buffer could be
  // missing from the outcome.
  platform::CloseFile(run.log.file);
  Outcome o;
  o.variables.assign(run.state->variables.begin(), run.state->variables.end());
  for (uint32_t i = 0; i < count; ++i) {
    // Packs both values into one number: a counting flag of 1 with direction 1 gives 101. The
    // direction is compared even where the flag is 0, so both forms must also agree on what a
    // finished loop leaves behind.
    o.loops.push_back(run.state->forCounting[i] * 100 + run.state->forDirection[i]);
  }
  o.lines = LinesOf(dir.Read("log.txt"));
  o.fault = run.backends.fault.pending;
  return o;
}

// Compiles the parsed table without running it and gathers the shapes of its records. A shape
// therefore counts as reached when a program compiles to it, even if the run never gets there.
std::set<Shape> ShapesOf(const testing::EngineSession& run) {
  CompiledProgram program;
  CompileProgram(*run.model, *run.state, program);
  std::set<Shape> shapes;
  // The bound is inclusive because the compiled form has one more record after those of the
  // instructions, and its shape counts too.
  for (uint32_t i = 0; i <= program.count; ++i)
    shapes.insert(program.records[i].shape);
  return shapes;
}

// One test case: a script and the words that name it in the test output.
struct Program {
  const char* what;
  // The full runs have no practical cap, so a script must end by itself. Loops whose end value
  // would not be reached leave through a counted IF and BREAK. A script must also leave some
  // variable other than 0, or the parity test fails.
  std::vector<std::string> script;
};

// GoogleTest finds this by its name and argument type and prints the description in place of the
// object's bytes.
void PrintTo(const Program& p, std::ostream* out) {
  *out << p.what;
}

// NOT with the complement of a reference stores the reference itself: NOT VAR5, -8589934609
// leaves VAR5 holding 0x200000010, the word of a reference to VAR0.
const std::vector<Program> kPrograms = {
    {"arithmetic with numbers",
     {"SET VAR1, 100;", "INC VAR1, 7;", "DEC VAR1, 9;", "MUL VAR1, -3;", "DIV VAR1, 4;",
      "AND VAR1, 0xFFF;", "OR VAR1, 0x1000;", "NOT VAR2, 5;", "SET VAR3, 3;", "LSL VAR3, 62;",
      "SET VAR4, -8;", "LSR VAR4, 2;", "DIV VAR4, 0;"}},
    {"arithmetic with variables, the target among them",
     {"SET VAR1, 6;", "SET VAR2, 5;", "INC VAR2, VAR1;", "DEC VAR1, VAR2;", "MUL VAR2, VAR2;",
      "DIV VAR2, VAR1;", "AND VAR1, VAR2;", "OR VAR1, VAR2;", "XOR VAR1, VAR2;", "XOR VAR2, 0x5A;",
      "SET VAR3, VAR2;", "NOT VAR4, VAR3;", "SET VAR5, 65;", "LSL VAR3, VAR5;", "LSR VAR4, VAR5;"}},
    {"64-bit wrap-around",
     {"SET VAR1, 9223372036854775807;", "INC VAR1, 1;", "SET VAR2, VAR1;", "DEC VAR2, 1;",
      "SET VAR3, 4611686018427387904;", "MUL VAR3, 4;", "SET VAR4, VAR1;", "DIV VAR4, -1;",
      "SET VAR5, 1;", "LSL VAR5, 63;", "SET VAR6, -5;", "LSR VAR6, 64;", "SET VAR7, 1;",
      "LSL VAR7, 256;"}},
    {"numbers in the reference bands",
     {"SET VAR1, 42;", "SET VAR2, 0x200000011;", "SET VAR3, 0x200000000;", "INC VAR4, 0x400000000;",
      "SET VAR5, 0xA00000005;", "IF VAR1 == 0x200000011;", "SET VAR6, 1;", "FI;",
      "IF 0x200000012 > VAR1;", "SET VAR7, 1;", "FI;"}},
    {"variables that hold references",
     {"SET VAR0, 77;", "NOT VAR1, -8589934609;", "INC VAR2, VAR1;", "SET VAR3, %VAR1;",
      "INC VAR1, 1;", "SET VAR4, VAR1;", "IF VAR4 == 78;", "SET VAR5, 1;", "FI;", "IF VAR4 > VAR0;",
      "SET VAR6, 1;", "FI;", "SET VAR7, 2;", "LSL VAR7, 32;", "AND VAR7, VAR7;",
      "LOG held $VAR4 $%VAR1;"}},
    {"ranges and the wildcard",
     {"SET VAR1, [5..5];", "SET VAR2, [1..1000];", "SET VAR3, ]10..20[;", "SET VAR4, *;",
      "INC VAR5, %[3..4];", "SET VAR6, 4;", "LSL VAR6, 32;", "IF VAR6 <> [1..5];", "SET VAR7, 1;",
      "FI;", "IF [1..5] >< VAR2;", "SET VAR8, 1;", "FI;", "LOG $VAR2 $xVAR4;"}},
    {"comparisons of a variable with a number",
     {"SET VAR1, 5;", "IF VAR1 == 5;", "INC VAR9, 1;",   "FI;", "IF VAR1 != 5;", "INC VAR9, 2;",
      "FI;",          "IF VAR1 >= 6;", "INC VAR9, 4;",   "FI;", "IF VAR1 <= 5;", "INC VAR9, 8;",
      "FI;",          "IF VAR1 > 4;",  "INC VAR9, 16;",  "FI;", "IF VAR1 < -1;", "INC VAR9, 32;",
      "FI;",          "IF VAR1 & 4;",  "INC VAR9, 64;",  "FI;", "IF 3 < VAR1;",  "INC VAR9, 128;",
      "FI;",          "IF 6 <= VAR1;", "INC VAR9, 256;", "FI;"}},
    {"comparisons of two variables", {"SET VAR1, 5;",
                                      "SET VAR2, -5;",
                                      "IF VAR1 == VAR2;",
                                      "INC VAR9, 1;",
                                      "FI;",
                                      "IF VAR1 != VAR2;",
                                      "INC VAR9, 2;",
                                      "FI;",
                                      "IF VAR1 >= VAR2;",
                                      "INC VAR9, 4;",
                                      "FI;",
                                      "IF VAR1 <= VAR2;",
                                      "INC VAR9, 8;",
                                      "FI;",
                                      "IF VAR2 > VAR1;",
                                      "INC VAR9, 16;",
                                      "FI;",
                                      "IF VAR2 < VAR1;",
                                      "INC VAR9, 32;",
                                      "FI;",
                                      "IF VAR1 & VAR2;",
                                      "INC VAR9, 64;",
                                      "FI;"}},
    {"conditions known when compiled, and a lone variable",
     {"IF 1 == 1;", "SET VAR1, 1;", "ELSE;", "SET VAR1, 2;", "FI;", "IF 2 < 1;", "SET VAR2, 1;",
      "FI;", "IF VAR1<;", "SET VAR3, 1;", "FI;", "IF VAR4<;", "SET VAR5, 1;", "ELSE;",
      "SET VAR5, 2;", "FI;"}},
    {"IF and ELSE in a counted loop",
     {"FOR VAR1 IN 1 TO 30;", "INC VAR2, 7;", "AND VAR2, 0x1F;", "IF VAR2 > 15;", "INC VAR3, 1;",
      "ELSE;", "DEC VAR3, 1;", "FI;", "ROF;", "LOG after $VAR1 $VAR2 $VAR3;"}},
    {"counted loops up and down with number bounds, nested",
     {"FOR VAR1 IN 1 TO 3;", "FOR VAR2 IN 4 TO 2;", "INC VAR3, 1;", "LOG $VAR1.$VAR2;", "ROF;",
      "ROF;", "LOG after $VAR1 $VAR2;"}},
    {"counted loops with variable bounds",
     {"SET VAR1, 2;", "SET VAR2, 6;", "FOR VAR3 IN VAR1 TO VAR2;", "INC VAR4, VAR3;",
      "IF VAR3 == 4;", "DEC VAR2, 1;", "FI;", "ROF;", "FOR VAR5 IN VAR2 TO VAR1;",
      "INC VAR6, VAR5;", "ROF;", "SET VAR7, 9;", "FOR VAR8 IN 0 TO VAR7;", "INC VAR9, 1;", "ROF;"}},
    {"counting down resolves the end and the loop variable once more",
     {"SET VAR0, 3;",
      "LSL VAR0, 32;",
      "DEC VAR0, 3;",
      "NOT VAR5, -8589934609;",
      "SET VAR6, 3;",
      "LSL VAR6, 32;",
      "FOR VAR7 IN VAR6 TO VAR5;",
      "INC VAR8, 1;",
      "IF VAR8 == 6;",
      "BREAK;",
      "FI;",
      "ROF;",
      "SET VAR4, -1;",
      "FOR VAR1 IN 5 TO 0;",
      "INC VAR2, 1;",
      "IF VAR2 == 2;",
      "NOT VAR1, -8589934614;",
      "FI;",
      "IF VAR2 == 6;",
      "BREAK;",
      "FI;",
      "ROF;"}},
    {"a loop whose variable holds a reference counts down",
     {"SET VAR0, 3;", "NOT VAR1, -8589934609;", "SET VAR2, VAR1;", "FOR VAR3 IN VAR2 TO 0;",
      "INC VAR4, 1;", "IF VAR4 == 5;", "BREAK;", "FI;", "ROF;"}},
    {"BREAK and CONT in nested loops",
     {"FOR VAR1 IN 1 TO 4;",
      "FOR VAR2 IN 1 TO 4;",
      "IF VAR2 == 3;",
      "BREAK;",
      "FI;",
      "INC VAR3, 1;",
      "ROF;",
      "IF VAR1 == 2;",
      "INC VAR1, 1;",
      "CONT;",
      "FI;",
      "INC VAR4, 1;",
      "ROF;",
      "SET VAR5, 0;",
      "FOR VAR6 < 5;",
      "INC VAR6, 1;",
      "IF VAR6 & 1;",
      "CONT;",
      "FI;",
      "INC VAR5, VAR6;",
      "ROF;"}},
    {"a loop entered again after a BREAK starts afresh",
     {"FOR VAR1 IN 1 TO 3;", "FOR VAR2 IN 10 TO 20;", "INC VAR3, VAR2;", "IF VAR2 == 12;", "BREAK;",
      "FI;", "ROF;", "ROF;"}},
    {"condition loops",
     {"FOR VAR1 < 5;", "INC VAR1, 1;", "ROF;", "SET VAR2, 9;", "FOR VAR2 >= VAR1;", "DEC VAR2, 2;",
      "ROF;", "FOR VAR3 & 0;", "SET VAR4, 1;", "ROF;"}},
    {"LOG lines",
     {"SET VAR1, -1;", "SET VAR2, 255;", "LOG plain text;", "LOG a=$VAR1 b=$xVAR2 end;",
      "!LOG not written $VAR1;", "LOG $VAR1$VAR2$VAR1$VAR2$VAR1$VAR2$VAR1$VAR2$VAR1$VAR2;",
      "LOG \"quoted, with commas\" $VAR2;"}},
    {"instructions the compiled form steps",
     {"SLEEP 0;", "SET VAR1, 5;", "!SLEEP 0;", "SET VAR2, %VAR1;", "INC VAR3, *;"}},
    {"a counted loop of 50 passes whose IF takes both branches",
     {"FOR VAR1 IN 1 TO 50;", "INC VAR2, 7;", "AND VAR2, 0xFF;", "IF VAR2 > 100;", "INC VAR3, 1;",
      "ELSE;", "DEC VAR3, 1;", "FI;", "ROF;"}},
    {"overflow, halving a negative number, shifts past 64 and division by zero",
     {"SET VAR1, 9223372036854775807;", "INC VAR1, 1;", "SET VAR2, -7;", "DIV VAR2, 2;",
      "SET VAR3, -1;", "LSR VAR3, 70;", "SET VAR4, 1;", "LSL VAR4, 63;", "MUL VAR4, 3;",
      "NOT VAR5, VAR4;", "OR VAR6, 0x100;", "DIV VAR6, 0;"}},
    {"a variable set to a reference by a number, read through it",
     {"SET VAR1, 8589934608;", "SET VAR0, 5;", "SET VAR2, %VAR1;", "SET VAR3, VAR1;",
      "INC VAR1, 0;", "SET VAR4, [7..7];", "IF %VAR1 == 5;", "SET VAR5, 1;", "FI;"}},
    {"a loop with a variable bound left by BREAK, then CONT and a range test",
     {"SET VAR1, 3;", "FOR VAR2 IN VAR1 TO 0;", "INC VAR3, VAR2;", "IF VAR2 == 1;", "BREAK;", "FI;",
      "ROF;", "FOR VAR4 < 4;", "INC VAR4, 1;", "IF VAR4 & 1;", "CONT;", "FI;", "INC VAR5, 1;",
      "ROF;", "IF VAR4 <> [1..5];", "SET VAR6, 1;", "FI;"}},
    {"a missing back-end library stops the run right after its instruction",
     {"SET VAR1, 1;", "FOR VAR2 IN 1 TO 3;", "INC VAR3, 1;", "IF VAR2 == 2;", "USE485 RS485_NET1;",
      "FI;", "ROF;", "SET VAR4, 1;"}},
};

// A LOG line as long as a line may be, and the cut after it.
std::vector<std::string> LongLogProgram() {
  // The 240 letters, a space, the ten digits of 4294967295 and another space make 252 characters.
  // That leaves room for three digits of the second value before the cut at 255, so it ends as
  // 429.
  std::string text(240, 'x');
  return {"SET VAR1, 4294967295;", "LOG " + text + " $VAR1 $VAR1;"};
}

class CompiledForm : public ::testing::TestWithParam<Program> {};

// Runs a program whole in both forms and then again with each smaller cap. In the first program a
// cap of 2 stops after INC with VAR1 at 107, and a cap of 3 after DEC with VAR1 at 98. A compiled
// record that covers several instructions must therefore be able to stop between them.
TEST_P(CompiledForm, EndsAndStopsWhereSteppingDoes) {
  testing::EngineSession run;
  testing::TempDir dir;
  testing::ParseAll(*run.model, GetParam().script);
  // A copy taken before the first run. The closing comparison needs it, because the session's
  // table is the one the runs work on.
  const std::vector<Instruction> parsed(run.model->code.begin(),
                                        run.model->code.begin() + run.model->instructionCount);
  uint64_t length = 0;
  // The stepped run comes first because it supplies `length`, the bound of the cut-offs below.
  const Outcome stepped = RunOnce(run, dir, Form::kStepped, UINT64_MAX, &length);
  const Outcome compiled = RunOnce(run, dir, Form::kCompiled, UINT64_MAX);
  EXPECT_EQ(compiled, stepped);
  // Guards against a script that does nothing: if both forms left all variables at 0, the
  // comparison above would pass and prove little.
  EXPECT_NE(stepped.variables, std::vector<int64_t>(kVariableCount, 0));
  // A script of n executed instructions costs about n*n/2 of them in each form: 400 make roughly
  // 80,000. That is a reason to keep the programs small. The assertion ends the test at the first
  // difference, so the cap it prints is the smallest one that fails.
  for (uint64_t cap = 0; cap < length; ++cap) {
    ASSERT_EQ(RunOnce(run, dir, Form::kCompiled, cap), RunOnce(run, dir, Form::kStepped, cap))
        << "cut off after " << cap << " instructions";
  }
  // The runs leave the table as it was parsed, even those cut off inside a loop.
  EXPECT_TRUE(std::equal(parsed.begin(), parsed.end(), run.model->code.begin()));
}

// A program added to the list is picked up here and by the coverage test without further
// registration.
INSTANTIATE_TEST_SUITE_P(Programs, CompiledForm, ::testing::ValuesIn(kPrograms));

// Ties the list of programs to the list of shapes: a new shape fails here until some program
// compiles to it, so it cannot go without a parity check unnoticed.
TEST(CompiledFormCoverage, TheProgramsReachEveryShape) {
  std::set<Shape> reached;
  for (const Program& p : kPrograms) {
    // A fresh session for each program keeps the instructions of the one before out of the table.
    testing::EngineSession run;
    testing::ParseAll(*run.model, p.script);
    const std::set<Shape> shapes = ShapesOf(run);
    reached.insert(shapes.begin(), shapes.end());
  }
  // The array is built from the shape list macro, so it needs no change when a shape is added
  // there.
  const Shape all[] = {
#define KAPREL_SHAPE_VALUE(name) Shape::name,
      KAPREL_SHAPES(KAPREL_SHAPE_VALUE)
#undef KAPREL_SHAPE_VALUE
  };
  for (Shape shape : all) {
    EXPECT_TRUE(reached.count(shape)) << "no program compiles to shape " << static_cast<int>(shape);
  }
}

TEST(CompiledFormLog, CutsALongLineWhereSteppingDoes) {
  testing::EngineSession run;
  testing::TempDir dir;
  testing::ParseAll(*run.model, LongLogProgram());
  const Outcome stepped = RunOnce(run, dir, Form::kStepped, UINT64_MAX);
  EXPECT_EQ(RunOnce(run, dir, Form::kCompiled, UINT64_MAX), stepped);
  // The SET writes no log line, so the LOG line stands alone. The assertion ends the test before
  // lines[0] is read from an empty list.
  ASSERT_EQ(stepped.lines.size(), 1u);
  // After the time stamp, the line cut at 255 characters, inside the second value.
  EXPECT_EQ(stepped.lines[0], ":##[COMMENT] " + std::string(240, 'x') + " 4294967295 429.##");
}

}  // namespace
}  // namespace kaprel
