/*
 * Checks the instruction catalogue's texts and limits, the way from a mnemonic to its opcode and
 * on to its parameter range, and the exact wording of a printed parse error. The catalogue and the
 * error texts are constant tables indexed by opcode and by error code, so most tests need no
 * model. The report test does need one, because the row and the instruction in a report come from
 * the model and must be set before the error is added.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "script/catalogue.h"
#include "test_support.h"

namespace kaprel {
namespace {

// That row n names opcode n is proven where the catalogue is defined; the texts and limits are
// not.
TEST(Catalogue, KeepsItsTextsAndParameterRangesWellFormed) {
  EXPECT_STREQ(kCatalogue[0].shortHelp, "NA, Invalid instruction");
  EXPECT_STREQ(kCatalogue[OP_RCVCAN].shortHelp, "RCVCAN <CANn>,[<id,data...>|<_MESSAGENAME>]. ");
  EXPECT_STREQ(kParseErrorTexts[15], "ERROR 15: Empty IF/FI statment");
  EXPECT_STREQ(kParseErrorTexts[27], "ERROR 27: RS485 not defined, use instruction USERS485.");
  for (const InstructionSpec& spec : kCatalogue) {
    EXPECT_LE(std::strlen(spec.mnemonic), 9u);
    EXPECT_LE(spec.minParameters, spec.maxParameters) << spec.mnemonic;
  }
  for (const char* text : kParseErrorTexts)
    EXPECT_LE(std::strlen(text), 63u);
}

TEST(Catalogue, LooksUpMnemonicsIgnoringCaseButNeverNA) {
  EXPECT_EQ(LookupMnemonic("readio"), OP_READIO);
  EXPECT_EQ(LookupMnemonic("ReSeTiNt"), OP_RESETINT);
  // OP_NA is also the answer for an unknown word, so NA, READIOX and an empty text cannot be told
  // apart by the result.
  EXPECT_EQ(LookupMnemonic("NA"), OP_NA);
  EXPECT_EQ(LookupMnemonic("READIOX"), OP_NA);
  EXPECT_EQ(LookupMnemonic(""), OP_NA);
}

// Several pairs lie on both sides of a limit: NOT takes 2 parameters but not 1, SNDCAN takes 10
// but not 11.
TEST(Catalogue, ChecksParameterCounts) {
  struct Case {
    int32_t opcode;
    int32_t count;
    bool fits;
  } cases[] = {{OP_NOT, 2, true},       {OP_NOT, 1, false},    {OP_XWAIT485, 4, true},
               {OP_RESETINT, 3, false}, {OP_SNDCAN, 10, true}, {OP_SNDCAN, 11, false},
               {OP_WAITCAN, 2, false},  {OP_FI, 0, true},      {OP_GETRTC, 11, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParameterCountFits(c.opcode, c.count), c.fits) << c.opcode << " " << c.count;
  }
}

TEST(ParseErrorReport, HasTheOneFormat) {
  auto model = NewProgramModel();
  model->currentRow = 12;
  model->currentOpcode = OP_READIO;
  ParseErrors errors;
  // An empty detail keeps the spaces around it, hence the two spaces before the dash. A null text
  // prints as (null).
  AddParseError(errors, *model, 3, "", "x1;");
  AddParseError(errors, *model, 18, "Expected VARn", nullptr);
  std::string out = testing::Printed(errors);
  EXPECT_EQ(out,
            "On row 12, Error(3): (READIO). ERROR 3: Wrong parameter, expected number  - "
            "[parse error on x1;]\n"
            "On row 12, Error(18): (READIO). ERROR 18: Bad expression Expected VARn - "
            "[parse error on (null)]\n");
}

}  // namespace
}  // namespace kaprel
