/*
 * Feeds DBC texts from memory to the reader and checks what it leaves in the database, then checks
 * the bit and number conversions that work on a signal. The reader tests go through one helper
 * that keeps a model, a database and an error list together, so loading several texts in turn
 * shows what a later file may do to an earlier one. The conversion tests build a signal by hand
 * and need no file. Most of them run a table of cases in both directions, from raw bits to a value
 * and back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "script/can_messages.h"
#include "script/dbc_load.h"
#include "test_support.h"

namespace kaprel {
namespace {

// A database with the model it is loaded against. Loads add to the same database, as several files
// given together would.
struct Loaded {
  ProgramModelPtr model = NewProgramModel();
  DatabasePtr db = NewDatabase();
  // Reports add up over the loads, so a test that looks at a later file's error takes the last one
  // or clears the list first.
  ParseErrors errors;

  bool Load(const std::string& text, const char* file = "cars.dbc") {
    return LoadDbcText(*db, *model, text.data(), text.size(), file, errors);
  }
  // Looks a message up by name, ignoring case. A missing name is recorded as a failure and entry 0
  // is returned in its place, so -1 is never used as an index and the test can go on.
  const DbcMessage& Message(const char* name) {
    const int32_t i = FindDbcMessage(*db, name);
    EXPECT_GE(i, 0) << name;
    return db->messages[i < 0 ? 0 : i];
  }
  // Signal names are looked up within one message, since two messages may have signals of the same
  // name. A missing name is handled as in Message.
  const DbcSignal& Signal(const char* message, const char* name) {
    const int32_t i = FindDbcSignal(*db, Message(message), name);
    EXPECT_GE(i, 0) << name;
    return db->signals[i < 0 ? 0 : i];
  }
};

// Bit 31 of an identifier marks an extended frame: 2566844926 is 0x98FEF1FE, which loads as
// 0x18FEF1FE. The text of the CM_ statement holds a semicolon and a line break, so neither of them
// may end a statement inside quotes.
const char* const kEveryConstruct = R"(VERSION "1.0"

NS_ :
	NS_DESC_
	CM_
	BA_DEF_

BS_:

BU_: Engine Dash

BO_ 201 EngineData: 8 Engine
 SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] "rpm" Dash
 SG_ Temperature : 7|8@0- (0.5,-40) [-104|23.5] "degC" Dash
 SG_ Gear : 40|3@1+ (1,0) [0|7] "" Dash

BO_ 2566844926 Extended: 8 Engine
 SG_ Mode M : 0|8@1+ (1,0) [0|255] "" Dash
 SG_ Pressure m1 : 8|16@1+ (0.01,0) [0|655.35] "bar" Dash
 SG_ Level m2 : 8|8@1- (1,0) [-128|127] "%" Dash
 SG_ Ratio : 32|32@1- (1,0) [0|0] "" Dash

BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX
 SG_ Orphan : 0|8@1+ (1,0) [0|0] "" Vector__XXX

CM_ SG_ 201 EngineSpeed "The engine's speed;
over two lines";
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;
BA_DEF_ SG_ "GenSigStartValue" INT 0 65535;
BA_DEF_DEF_ "GenMsgCycleTime" 0;
BA_DEF_DEF_ "GenSigStartValue" 3;
BA_ "GenMsgCycleTime" BO_ 201 100;
BA_ "GenSigStartValue" SG_ 201 Temperature 120;
BA_ "GenSigStartValue" SG_ 2566844926 Ratio 2;
BA_ "BusType" "CAN";
VAL_TABLE_ Gears 0 "P" 1 "R" ;
VAL_ 201 Gear 0 "Park" 1 "Reverse" 4 "Drive" ;
SIG_VALTYPE_ 2566844926 Ratio : 1;
)";

TEST(DbcReader, ReadsEveryConstructItUsesAndPassesTheOthers) {
  Loaded l;
  ASSERT_TRUE(l.Load(kEveryConstruct)) << testing::Printed(l.errors);
  EXPECT_EQ(l.db->messageCount, 2);  // the independent signals' message is no frame
  const DbcMessage& engine = l.Message("engineDATA");
  EXPECT_EQ(engine.id, 201u);
  EXPECT_FALSE(engine.extended);
  EXPECT_EQ(engine.length, 8);
  EXPECT_EQ(engine.cycleMs, 100);
  const DbcMessage& extended = l.Message("Extended");
  EXPECT_EQ(extended.id, 0x18FEF1FEu);
  EXPECT_TRUE(extended.extended);
  EXPECT_EQ(extended.cycleMs, 0);  // the default
  // The index counts within the message. Mode is its first signal, although the three signals of
  // EngineData were read before it.
  EXPECT_EQ(extended.multiplexor, 0);

  const DbcSignal& speed = l.Signal("EngineData", "EngineSpeed");
  EXPECT_EQ(speed.order, ByteOrder::kIntel);
  EXPECT_EQ(speed.startBit, 24);
  EXPECT_EQ(speed.length, 16);
  // Factors are kept as decimals, not as binary fractions: 0.125 is 125 times ten to the power of
  // -3.
  EXPECT_EQ(speed.factor.significand, 125);
  EXPECT_EQ(speed.factor.exponent, -3);
  EXPECT_EQ(TextOf(*l.db, speed.unit), "rpm");
  EXPECT_EQ(speed.startBits, 3u);  // the default start value
  const DbcSignal& temperature = l.Signal("EngineData", "Temperature");
  EXPECT_EQ(temperature.order, ByteOrder::kMotorola);
  EXPECT_TRUE(temperature.isSigned);
  EXPECT_EQ(temperature.offset.significand, -40);
  // A start value is raw, not physical: 120 stands for 120 * 0.5 - 40 = 20 degC.
  EXPECT_EQ(temperature.startBits, 120u);
  const DbcSignal& gear = l.Signal("EngineData", "Gear");
  // A signal's names lie next to each other in the database's list, from firstValueName on. The
  // two names of VAL_TABLE_ Gears are not among them.
  ASSERT_EQ(gear.valueNameCount, 3);
  EXPECT_EQ(l.db->valueNames[gear.firstValueName + 2].raw, 4);
  EXPECT_EQ(TextOf(*l.db, l.db->valueNames[gear.firstValueName + 2].text), "Drive");
  EXPECT_EQ(l.Signal("Extended", "Mode").mux, MuxRole::kMultiplexor);
  EXPECT_EQ(l.Signal("Extended", "Level").mux, MuxRole::kMultiplexed);
  EXPECT_EQ(l.Signal("Extended", "Level").muxValue, 2u);
  EXPECT_EQ(l.Signal("Extended", "Ratio").type, SignalType::kFloat);
  // The start value 2 is read before SIG_VALTYPE_ makes Ratio a float, so it can be turned into
  // IEEE bits only once the type is known.
  EXPECT_EQ(l.Signal("Extended", "Ratio").startBits, 0x40000000u);  // 2.0f
  EXPECT_EQ(FindDbcMessage(*l.db, "VECTOR__INDEPENDENT_SIG_MSG"), -1);
}

// One faulty text and the single report it must give.
struct ErrorCase {
  const char* text;
  int line;
  const char* expected;  // what the report says was expected
  // Compared whole, unlike `expected`, which needs to be only a part of the detail.
  const char* found;
};

// Some cases sit right at a limit. 2147485647 is bit 31 plus 1999, an extended identifier that is
// not above 0x7FF. In a message of 2 bytes, 8|9@1+ covers bits 8 to 16, and 15|9@0+ uses up byte 1
// from bit 15 to bit 8 and needs a ninth bit in byte 2.
const ErrorCase kErrorCases[] = {
    {"BO_ 1 A 8 X\n", 1, "':' after the message's name", "8"},
    {"BO_ x A: 8 X\n", 1, "a message's identifier", "x"},
    {"BO_ 1 A: 9 X\n", 1, "a message length of 0 to 8 bytes", "9"},
    {"BO_ 2048 A: 8 X\n", 1, "a standard identifier up to 0x7FF", "2048"},
    {"BO_ 2147485647 A: 8 X\n", 1, "an extended identifier above 0x7FF", "2147485647"},
    {"BO_ 1 A: 8 X\nBO_ 1 B: 8 X\n", 2, "a message identifier not used above", "1"},
    {"BO_ 1 A: 8 X\nBO_ 2 a: 8 X\n", 2, "a message name not used above", "a"},
    {"\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n", 2, "a BO_ line before its signals", "S"},
    {"BO_ 1 A: 8 X\n SG_ S : 64|8@1+ (1,0) [0|0] \"\" X\n", 2, "a start bit of 0 to 63", "64|8@1+"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|65@1+ (1,0) [0|0] \"\" X\n", 2, "a length of 1 to 64 bits", "65@1+"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|0@1+ (1,0) [0|0] \"\" X\n", 2, "a length of 1 to 64 bits", "@1+"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|8@2+ (1,0) [0|0] \"\" X\n", 2, "byte order 0 (Motorola)", "2+"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|8@1* (1,0) [0|0] \"\" X\n", 2, "'+' (unsigned) or '-'", "*"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (0,0) [0|0] \"\" X\n", 2, "a factor other than 0", ",0)"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (0.1.2,0) [0|0] \"\" X\n", 2, "a factor", "0.1.2,0)"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] rpm X\n", 2, "the unit in double quotes", "rpm"},
    {"BO_ 1 A: 2 X\n SG_ S : 8|9@1+ (1,0) [0|0] \"\" X\n", 2,
     "a signal inside the message's 2 bytes", "S"},
    {"BO_ 1 A: 2 X\n SG_ S : 15|9@0+ (1,0) [0|0] \"\" X\n", 2,
     "a signal inside the message's 2 bytes", "S"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n SG_ s : 8|8@1+ (1,0) [0|0] \"\" X\n", 3,
     "a signal name not used above in its message", "s"},
    {"BO_ 1 A: 8 X\n SG_ S m1 : 0|8@1+ (1,0) [0|0] \"\" X\n", 1,
     "a multiplexor signal (M) in a message with multiplexed signals", "A"},
    {"BO_ 1 A: 8 X\n SG_ S x1 : 0|8@1+ (1,0) [0|0] \"\" X\n", 2, "':', M (the multiplexor)", ":"},
    {"BO_ 1 A: 8 X\n SG_ S m1M : 0|8@1+ (1,0) [0|0] \"\" X\n", 2, "':', M (the multiplexor)", ":"},
    {"BO_ 1 A: 8 X\nVAL_ 2 S 1 \"a\" ;\n", 2, "the identifier of a message defined above", "S"},
    {"BO_ 1 A: 8 X\nVAL_ 1 S 1 \"a\" ;\n", 2, "the name of a signal of that message", "1"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\nVAL_ 1 S 1 a ;\n", 3,
     "the value's name in double quotes", "a"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\nVAL_ 1 S 1 \"a\" ;\nVAL_ 1 S 2 \"b\" ;\n",
     4, "one VAL_ statement per signal", "2"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|16@1+ (1,0) [0|0] \"\" X\nSIG_VALTYPE_ 1 S : 1;\n", 3,
     "a float signal of 32 bits", ";"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|32@1+ (2,0) [0|0] \"\" X\nSIG_VALTYPE_ 1 S : 1;\n", 3,
     "factor 1 and offset 0 for a float or double signal", ";"},
    {"BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\nBA_ \"GenSigStartValue\" SG_ 1 S 256;\n", 3,
     "a start value the signal's raw bits can hold", ";"},
    {"BO_ 1 A: 8 X\nBA_ \"GenMsgCycleTime\" BO_ 1 -5;\n", 2, "a cycle time of 0 to 2147483647 ms",
     ";"},
    {"BO_ 1 A: 8 X\nBA_ \"GenMsgCycleTime\" BO_ 1 1.5;\n", 2,
     "a whole number as the attribute's value", ";"},
    // 300 in an 8-bit multiplexor would be 44, which selects another signal.
    {"BO_ 1 A: 8 X\n SG_ P M : 0|8@1+ (1,0) [0|0] \"\" X\n SG_ S m300 : 8|8@1+ (1,0) [0|0] \"\" "
     "X\n",
     1, "a multiplexor value that the multiplexor's bits can hold", "S"},
    {"CM_ \"open text;\n", 1, "the closing '\"' of a text", "end of file"},
    {"CM_ BO_ 1 \"text\"", 1, "';' at the end of the statement", "end of file"},
    {"BO_ 1 A: 8 X\nengine\n", 2, "a keyword (BO_, SG_, VAL_, BA_, CM_, ...)", "engine"},
};

TEST(DbcReader, NamesTheFileTheLineAndWhatWasExpectedAndKeepsNothingOfTheFile) {
  for (const ErrorCase& c : kErrorCases) {
    Loaded l;
    EXPECT_FALSE(l.Load(c.text)) << c.text;
    // Reading stops at the first fault, so each text gives exactly one report. The assertion also
    // guards the access to errors[0].
    ASSERT_EQ(l.errors.size(), 1u) << c.text;
    const ParseError& e = l.errors[0];
    EXPECT_EQ(e.code, ERR_UNKNOWN_MESSAGE);
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.file, "cars.dbc");
    const std::string prefix = "IN -dbc FILE cars.dbc:" + std::to_string(c.line) + ": expected ";
    EXPECT_EQ(e.detail.substr(0, prefix.size()), prefix) << c.text;
    EXPECT_NE(e.detail.find(c.expected), std::string::npos) << c.text << e.detail;
    EXPECT_EQ(e.text, c.found) << c.text;
    // A refused file is taken back completely. Many of the texts define a message, and some a
    // signal, before the fault, so these counts show that their entries and names were removed
    // again.
    EXPECT_EQ(l.db->messageCount, 0) << c.text;
    EXPECT_EQ(l.db->signalCount, 0) << c.text;
    EXPECT_EQ(l.db->textUsed, 0) << c.text;
  }
}

TEST(DbcReader, AFailedFileLeavesEarlierFilesAndTheirIdentifiersWhole) {
  Loaded l;
  ASSERT_TRUE(l.Load("BO_ 100 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n", "first.dbc"));
  // Message B is accepted before the clash over 100, so refusing the file has to remove B and give
  // 101 back as well. The third file proves it by using 101.
  EXPECT_FALSE(l.Load("BO_ 101 B: 8 X\nBO_ 100 C: 8 X\n", "second.dbc"));
  EXPECT_EQ(l.errors[0].file, "second.dbc");
  EXPECT_EQ(l.db->messageCount, 1);
  // The identifier 101 is free again, 100 still taken.
  EXPECT_TRUE(l.Load("BO_ 101 B: 8 X\n", "third.dbc")) << testing::Printed(l.errors);
  EXPECT_FALSE(l.Load("BO_ 100 D: 8 X\n", "fourth.dbc"));
  EXPECT_EQ(l.db->messageCount, 2);
}

// A file speaks of its own messages only: value names, start values or a value type for a message
// of another file would stay behind should the file be refused.
TEST(DbcReader, AFileChangesNothingOfAnotherFilesMessages) {
  Loaded l;
  ASSERT_TRUE(l.Load("BO_ 256 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n", "first.dbc"));
  for (const char* statement :
       {"VAL_ 256 S 9 \"Ghost\" ;\n", "BA_ \"GenSigStartValue\" SG_ 256 S 9;\n",
        "SIG_VALTYPE_ 256 S : 1;\n"}) {
    SCOPED_TRACE(statement);
    l.errors.clear();
    // Each round defines 257 again. That works only because the refused file of the round before
    // left nothing behind; otherwise the report would be about a used identifier.
    EXPECT_FALSE(l.Load(std::string("BO_ 257 B: 8 X\n") + statement, "second.dbc"));
    ASSERT_EQ(l.errors.size(), 1u);
    EXPECT_NE(l.errors[0].detail.find("the identifier of a message defined above"),
              std::string::npos)
        << l.errors[0].detail;
  }
  // The signal must still have the state its own file gave it: no value names, start value 0 and
  // the integer type.
  const DbcSignal& s = l.Signal("A", "S");
  EXPECT_EQ(s.valueNameCount, 0);
  EXPECT_EQ(s.startBits, 0u);
  EXPECT_EQ(s.type, SignalType::kInteger);
}

// A float signal's start value and value names are whole numbers, as IEEE values: -1 is -1.0f.
TEST(DbcReader, FloatSignalsStartAndNameTheirValuesAsIeeeValues) {
  Loaded l;
  ASSERT_TRUE(
      l.Load("BO_ 256 A: 8 X\n SG_ F : 0|32@1- (1,0) [0|0] \"\" X\n"
             " SG_ S : 32|8@1- (1,0) [0|0] \"\" X\n"
             "BA_ \"GenSigStartValue\" SG_ 256 F -1;\n"
             "BA_ \"GenSigStartValue\" SG_ 256 S -1;\n"
             "VAL_ 256 F 1 \"One\" ;\nSIG_VALTYPE_ 256 F : 1;\n"))
      << testing::Printed(l.errors);
  const DbcSignal& f = l.Signal("A", "F");
  EXPECT_EQ(f.startBits, 0xBF800000u);
  // For an integer signal the same -1 is two's complement in the signal's own width, here 8 bits.
  EXPECT_EQ(l.Signal("A", "S").startBits, 0xFFu);
  int64_t raw = 0;
  // The name yields the whole number 1, not the bits of the frame. BitsOfRawValue has to turn it
  // into 1.0f before it can go into a payload.
  ASSERT_TRUE(FindDbcValueName(*l.db, f, "One", &raw));
  uint64_t bits = 0;
  EXPECT_EQ(BitsOfRawValue(f, raw, &bits), ValueCheck::kFits);
  EXPECT_EQ(bits, 0x3F800000u);
}

TEST(DbcReader, AMessageNameOfAMessageFileIsRefusedEitherWay) {
  Loaded l;
  ParseErrors errors;
  const std::string messages = "_Engine 0x100, 1\n";
  LoadCanMessageText(*l.model, messages.data(), messages.size(), errors);
  // _Engine and ENGINE clash: the comparison leaves out the underscore of the message file's name
  // and ignores case.
  EXPECT_FALSE(l.Load("BO_ 1 ENGINE: 8 X\n"));
  EXPECT_NE(l.errors[0].detail.find("a message name that no message file (-can) defines"),
            std::string::npos);
  ASSERT_TRUE(l.Load("BO_ 2 Brake: 8 X\n"));
  // The message file loader gets only the model, so this pointer is its way to the database. It
  // has to be set before the load for _brake to be checked against Brake.
  l.model->database = l.db.get();
  const std::string later = "_brake 0x200\n";
  LoadCanMessageText(*l.model, later.data(), later.size(), errors);
  l.model->database = nullptr;  // the test owns it
  EXPECT_EQ(testing::Printed(errors),
            testing::ErrorReport(1, "NA", 7, "name of a database message (-dbc)", "_brake"));
}

// --- capacities ------------------------------------------------------------------------------

std::string Messages(int count, int signalsEach) {
  // Builds a valid file of `count` messages. Identifiers start at bit 31 plus 0x800, the lowest
  // extended one accepted, and rise by one. Signal k is the single bit k, so signalsEach can be at
  // most 64 for a message of 8 bytes.
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "BO_ " + std::to_string(0x80000800u + static_cast<uint32_t>(i)) + " M" +
            std::to_string(i) + ": 8 X\n";
    for (int k = 0; k < signalsEach; ++k)
      text +=
          " SG_ S" + std::to_string(k) + " : " + std::to_string(k) + "|1@1+ (1,0) [0|1] \"\" X\n";
  }
  return text;
}

TEST(DbcReader, HoldsItsMessagesSignalsAndValueNamesToTheLimitAndRefusesOneMore) {
  Loaded l;
  // 8192 messages with 8 signals each make 65536 signals, so both tables are full at the same
  // time.
  ASSERT_TRUE(l.Load(Messages(kMaxDbcMessages, 8))) << testing::Printed(l.errors);
  EXPECT_EQ(l.db->messageCount, kMaxDbcMessages);
  EXPECT_EQ(l.db->signalCount, kMaxDbcSignals);
  EXPECT_FALSE(l.Load("BO_ 1 More: 8 X\n"));
  EXPECT_NE(l.errors.back().detail.find("at most 8192 messages"), std::string::npos);

  Loaded s;
  // 1024 messages with 64 signals each fill the signal table while the message table has room. The
  // refusal of the next file can then only come from its signal.
  ASSERT_TRUE(s.Load(Messages(kMaxDbcSignals / 64, 64)));
  EXPECT_FALSE(s.Load("BO_ 1 More: 8 X\n SG_ S : 0|1@1+ (1,0) [0|1] \"\" X\n"));
  EXPECT_NE(s.errors.back().detail.find("at most 65536 signals"), std::string::npos);

  // The signal is 64 bits wide, so its raw range holds each value used here and the number of
  // names is the only limit in play.
  std::string names = "BO_ 1 A: 8 X\n SG_ S : 0|64@1+ (1,0) [0|0] \"\" X\nVAL_ 1 S";
  for (int i = 0; i < kMaxDbcValueNames; ++i)
    names += " " + std::to_string(i) + " \"v\"";
  Loaded v;
  ASSERT_TRUE(v.Load(names + " ;\n")) << testing::Printed(v.errors);
  EXPECT_EQ(v.db->valueNameCount, kMaxDbcValueNames);
  // A new database is used because a signal may have only one VAL_ statement. The name too many
  // therefore stands in the same statement as the others.
  Loaded w;
  EXPECT_FALSE(w.Load(names + " 70000 \"one more\" ;\n"));
  EXPECT_NE(w.errors.back().detail.find("at most 65536 value names"), std::string::npos);
}

TEST(DbcReader, FillsItsTextPoolToTheLastByteAndRefusesOneMore) {
  // 4096 messages named "M0".."M4095", eight signals each, whose names fill the rest exactly.
  size_t used = 0;
  for (int i = 0; i < 4096; ++i)
    used += ("M" + std::to_string(i)).size();
  // The message names take 19370 bytes of the 4 MiB, which leaves 4174934 for 32768 signal names.
  // That is 127 bytes each with 13398 left over, so the first 13398 names get 128.
  const size_t perSignal = (kDbcTextBytes - used) / 32768;
  size_t longer = (kDbcTextBytes - used) % 32768;
  std::string text;
  for (int i = 0; i < 4096; ++i) {
    text += "BO_ " + std::to_string(0x80000800u + static_cast<uint32_t>(i)) + " M" +
            std::to_string(i) + ": 1 X\n";
    for (int k = 0; k < 8; ++k) {
      // The digit keeps the names within a message apart; the padding that follows is the same for
      // each of them.
      std::string name = "S" + std::to_string(k);
      name.resize(perSignal + (longer > 0 ? 1 : 0), 'x');
      if (longer > 0) --longer;
      text += " SG_ " + name + " : " + std::to_string(k) + "|1@1+ (1,0) [0|1] \"\" X\n";
    }
  }
  Loaded l;
  ASSERT_TRUE(l.Load(text)) << testing::Printed(l.errors).substr(0, 300);
  // An exact match shows that names are stored without a terminator and that an empty unit takes
  // no room. One byte more, the name Z, is then refused.
  EXPECT_EQ(l.db->textUsed, kDbcTextBytes);
  EXPECT_FALSE(l.Load("BO_ 100 Z: 8 X\n"));
  EXPECT_NE(l.errors.back().detail.find("at most 4 MiB of names"), std::string::npos);
}

// --- bits ------------------------------------------------------------------------------------

DbcSignal Layout(int start, int length, ByteOrder order, bool isSigned = false) {
  DbcSignal s{};
  s.startBit = static_cast<uint8_t>(start);
  s.length = static_cast<uint8_t>(length);
  s.order = order;
  s.isSigned = isSigned;
  // The braces leave the factor at 0, which would give each raw value the same meaning, so it is
  // set to 1. The offset stays 0.
  s.factor = Decimal{1, 0};
  return s;
}

// A signal's place, a payload and the number it holds. The payload is zero outside the signal, so
// it serves as input for reading and as the expected result of writing.
struct BitsCase {
  int start;
  int length;
  ByteOrder order;
  uint8_t payload[8];
  uint64_t bits;
};

// For 4|8 Intel the low half of the value comes from the upper half of byte 0 (B) and the high
// half from the lower half of byte 1 (A), which gives 0xAB. For 11|12 Motorola the value starts
// with bits 11 to 8 of byte 1 (A) and goes on with byte 2 (BC), which gives 0xABC.
const BitsCase kBitsCases[] = {
    {0, 16, ByteOrder::kIntel, {0x34, 0x12}, 0x1234},
    {7, 16, ByteOrder::kMotorola, {0x12, 0x34}, 0x1234},
    {4, 8, ByteOrder::kIntel, {0xB0, 0x0A}, 0xAB},           // crosses a byte
    {3, 8, ByteOrder::kMotorola, {0x0A, 0xB0}, 0xAB},        // crosses a byte
    {11, 12, ByteOrder::kMotorola, {0, 0x0A, 0xBC}, 0xABC},  // starts mid-byte
    {63, 1, ByteOrder::kIntel, {0, 0, 0, 0, 0, 0, 0, 0x80}, 1},
    {56, 1, ByteOrder::kMotorola, {0, 0, 0, 0, 0, 0, 0, 0x01}, 1},
    {0, 64, ByteOrder::kIntel, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201},
    {7, 64, ByteOrder::kMotorola, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708},
};

TEST(DbcSignalBits, ReadsEachByteOrderAcrossBytes) {
  for (const BitsCase& c : kBitsCases) {
    const DbcSignal s = Layout(c.start, c.length, c.order);
    EXPECT_EQ(ExtractBits(c.payload, s), c.bits) << c.start << "|" << c.length;
    uint8_t written[8] = {};
    InsertBits(written, s, c.bits);
    EXPECT_EQ(std::memcmp(written, c.payload, 8), 0) << c.start << "|" << c.length;
  }
}

TEST(DbcSignalBits, WritesEveryLengthAndPlaceWithoutTouchingOtherBits) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937_64 random(38);
  for (ByteOrder order : {ByteOrder::kIntel, ByteOrder::kMotorola}) {
    for (int length = 1; length <= 64; ++length) {
      // Steps of 3 reach all eight positions within a byte after eight steps, with about a third
      // of the work. As an example of the conversion below, `first` 9 becomes Motorola start bit
      // 14.
      for (int first = 0; first + length <= 64; first += 3) {
        // `first` counts in the byte order's own numbering; Motorola's start bit is its highest.
        const int start = order == ByteOrder::kIntel ? first : (first / 8) * 8 + 7 - first % 8;
        const DbcSignal s = Layout(start, length, order);
        // A shift by 64 is undefined in C++, so the full width needs its own mask.
        const uint64_t bits = random() & (length == 64 ? ~0ull : (1ull << length) - 1);
        uint8_t payload[8], before[8];
        for (uint8_t& b : payload)
          b = static_cast<uint8_t>(random());
        std::memcpy(before, payload, 8);
        InsertBits(payload, s, bits);
        ASSERT_EQ(ExtractBits(payload, s), bits) << length << " at " << start;
        // Puts the signal's old bits back. If the payload then equals the copy, the first write
        // changed nothing outside the signal.
        InsertBits(payload, s, ExtractBits(before, s));
        ASSERT_EQ(std::memcmp(payload, before, 8), 0) << length << " at " << start;
      }
    }
  }
}

// --- physical values -------------------------------------------------------------------------

struct PhysicalCase {
  int length;
  bool isSigned;
  // Factor and offset are texts so that they pass through ReadDecimal, as those of a file would,
  // and not through a rounded floating-point constant.
  const char* factor;
  const char* offset;
  uint64_t bits;
  const char* physical;
};

// In 12 signed bits 0x800 is -2048, times 0.25 gives -512. The case with 0.001 and -100 needs 20
// significant digits, more than a double can hold, so it fails as soon as the arithmetic leaves
// exact decimals.
const PhysicalCase kPhysicalCases[] = {
    {16, false, "0.1", "0", 235, "23.5"},
    {8, false, "0.5", "-40", 0, "-40"},
    {8, false, "0.5", "-40", 255, "87.5"},
    {8, true, "1", "0", 0x80, "-128"},
    {8, true, "1", "0", 0xFF, "-1"},
    {12, true, "0.25", "0", 0x800, "-512"},
    {64, false, "1", "0", ~0ull, "18446744073709551615"},
    {64, true, "1", "0", 0x8000000000000000ull, "-9223372036854775808"},
    {64, false, "0.001", "-100", ~0ull, "18446744073709451.615"},
    {16, false, "1e-05", "0", 3, "0.00003"},
    {16, false, "2.5E2", "1", 2, "501"},
    {8, false, "-0.1", "0", 5, "-0.5"},
    {32, false, "0.000000000000000001", "0", 5, "0.000000000000000005"},
};

TEST(DbcPhysicalValues, AreExactBothWays) {
  for (const PhysicalCase& c : kPhysicalCases) {
    DbcSignal s = Layout(0, c.length, ByteOrder::kIntel, c.isSigned);
    ASSERT_TRUE(ReadDecimal(c.factor, &s.factor));
    ASSERT_TRUE(ReadDecimal(c.offset, &s.offset));
    EXPECT_EQ(PhysicalText(s, c.bits).View(), c.physical) << c.factor << " " << c.bits;
    Exact physical{};
    // The printed text is read back and must lead to the same bits, so what is shown for a signal
    // can also be given as its value.
    ASSERT_TRUE(ReadExact(c.physical, &physical));
    uint64_t bits = 0;
    EXPECT_EQ(BitsOfPhysical(s, physical, &bits), ValueCheck::kFits) << c.physical;
    EXPECT_EQ(bits, c.bits) << c.physical;
  }
}

struct RefusalCase {
  int length;
  bool isSigned;
  const char* factor;
  const char* offset;
  const char* physical;
  // kFits appears as well, to mark the last value on the good side of a limit.
  ValueCheck check;
};

// With factor 0.1, 6553.5 is raw 65535 and fits in 16 bits, while 6553.6 is 65536 and does not.
// -40.25 with offset -40 and factor 0.5 gives raw -0.5, which is both off the step and below 0;
// the step is what gets reported.
const RefusalCase kRefusals[] = {
    {16, false, "0.1", "0", "23.55", ValueCheck::kNotOnStep},
    {16, false, "0.1", "0", "6553.5", ValueCheck::kFits},
    {16, false, "0.1", "0", "6553.6", ValueCheck::kOutsideRaw},
    {16, false, "0.1", "0", "-0.1", ValueCheck::kOutsideRaw},
    {8, true, "1", "0", "-129", ValueCheck::kOutsideRaw},
    {8, true, "1", "0", "127", ValueCheck::kFits},
    {8, true, "1", "0", "128", ValueCheck::kOutsideRaw},
    {8, false, "0.5", "-40", "-40.25", ValueCheck::kNotOnStep},
    {8, false, "3", "0", "10", ValueCheck::kNotOnStep},
    {64, false, "1", "0", "18446744073709551616", ValueCheck::kOutsideRaw},
    {8, false, "1", "0", "1e40", ValueCheck::kOutsideRaw},
};

TEST(DbcPhysicalValues, RefusesValuesOffTheStepOrOutsideTheRawRange) {
  for (const RefusalCase& c : kRefusals) {
    DbcSignal s = Layout(0, c.length, ByteOrder::kIntel, c.isSigned);
    ASSERT_TRUE(ReadDecimal(c.factor, &s.factor));
    ASSERT_TRUE(ReadDecimal(c.offset, &s.offset));
    Exact value{};
    // Reading must succeed even for 2 to the power of 64 and for 1e40, so that the refusal comes
    // from the signal's range and not from the number's syntax.
    ASSERT_TRUE(ReadExact(c.physical, &value)) << c.physical;
    uint64_t bits = 0;
    EXPECT_EQ(BitsOfPhysical(s, value, &bits), c.check) << c.physical;
  }
}

TEST(DbcPhysicalValues, ReadsDecimalsAsWrittenAndRefusesOtherTexts) {
  Decimal d{};
  ASSERT_TRUE(ReadDecimal("-012.50", &d));
  // The trailing zero is kept as written, -1250 with exponent -2 and not -125 with -1, while the
  // leading zero has no effect.
  EXPECT_EQ(d.significand, -1250);
  EXPECT_EQ(d.exponent, -2);
  ASSERT_TRUE(ReadDecimal("+1E-005", &d));
  EXPECT_EQ(d.significand, 1);
  EXPECT_EQ(d.exponent, -5);
  // Two of these are well-formed and fail by size: 1e65 by its exponent, and twenty nines by a
  // significand beyond 64 bits.
  for (const char* bad :
       {"", "-", ".", "1.2.3", "1e", "0x10", "1e65", "12a", "99999999999999999999"})
    EXPECT_FALSE(ReadDecimal(bad, &d)) << bad;
  // Values only shown may drop the digits a significand cannot hold, each later one with them
  // (a smaller digit after a dropped one would fit again, and move the ones before a place).
  ASSERT_TRUE(ReadDecimal("92233720368547758090", &d, true));
  // The digit 9 would take the significand past the signed 64-bit maximum, so it and the 0 after
  // it are dropped. Both stand before the decimal point, so each one adds 1 to the exponent.
  EXPECT_EQ(d.significand, 922337203685477580);
  EXPECT_EQ(d.exponent, 2);
  ASSERT_TRUE(ReadDecimal("-0.92233720368547758090", &d, true));
  EXPECT_EQ(d.significand, -922337203685477580);
  // Digits dropped after the decimal point leave the exponent alone: 18 decimals were kept, hence
  // -18.
  EXPECT_EQ(d.exponent, -18);
  // A script's value for a signal may be wider: 38 digits, not 39.
  Exact e{};
  ASSERT_TRUE(ReadExact("-99999999999999999999999999999999999999", &e));
  EXPECT_EQ(ExactText(e).View(), "-99999999999999999999999999999999999999");
  EXPECT_FALSE(ReadExact("999999999999999999999999999999999999999", &e));
  // Comparisons hold whatever the exponents, also where one value brought to the other's
  // exponent would need more than 128 bits (10^40 does).
  const struct {
    Decimal a, b;
    // The sign of a minus b, as -1, 0 or 1. Comparing 5000 with 2e-35 at the exponent -35 would
    // take 5 * 10^38, above the 128-bit maximum of about 3.4 * 10^38.
    int order;
  } comparisons[] = {
      {{235, -1}, {2350, -2}, 0}, {{-1, 0}, {-9, -1}, -1},   {{5000, 0}, {2, -35}, 1},
      {{-5000, 0}, {2, -35}, -1}, {{2, -35}, {5000, 0}, -1}, {{2, -35}, {-5000, 0}, 1},
      {{0, 40}, {1, -40}, -1},    {{1, 40}, {-1, -40}, 1},   {{-1, 40}, {-1, -40}, -1},
  };
  for (const auto& c : comparisons) {
    EXPECT_EQ(CompareExact(ExactOf(c.a), ExactOf(c.b)), c.order)
        << c.a.significand << "e" << c.a.exponent << " <=> " << c.b.significand << "e"
        << c.b.exponent;
  }
}

TEST(DbcPhysicalValues, TextIsPlainDecimalsAtEveryExponentAValueCanHave) {
  const std::string sixtyFourZeros(64, '0');
  const std::string most = "340282366920938463463374607431768211455";  // 2^128 - 1
  const struct {
    // Written as sign, high and low 64 bits, then the power of ten. Zero loses its sign and
    // trailing zeros after the decimal point go, so 1200 with exponent -2 prints as 12. Past an
    // exponent of 64 either way the text switches to the e form. The longest plain text here has a
    // sign, 39 digits and 64 zeros, 104 characters.
    Exact value;
    std::string text;
  } cases[] = {
      {{{false, 0, 0}, -3}, "0"},
      {{{true, 0, 0}, 5}, "0"},
      {{{true, 0, 1200}, -2}, "-12"},
      {{{false, 0, 1050}, -3}, "1.05"},
      {{{false, 0, 5}, -64}, "0." + std::string(63, '0') + "5"},
      {{{true, ~0ull, ~0ull}, 64}, "-" + most + sixtyFourZeros},
      {{{true, ~0ull, ~0ull}, -64}, "-0." + std::string(25, '0') + most},
      {{{false, 0, 7}, 65}, "7e65"},
      {{{true, 0, 7}, -65}, "-7e-65"},
  };
  for (const auto& c : cases) {
    const NumberText text = ExactText(c.value);
    EXPECT_EQ(text.View(), c.text);
    // The buffer is zero-terminated as well as counted, and both must give the same length.
    EXPECT_EQ(std::strlen(text.text), text.length);
  }
}

TEST(DbcPhysicalValues, FloatSignalsShowTheirIeeeValue) {
  DbcSignal f = Layout(0, 32, ByteOrder::kIntel);
  // The type is set afterwards because Layout builds an integer signal. Its factor of 1 and offset
  // of 0 are what the reader demands of a float signal.
  f.type = SignalType::kFloat;
  EXPECT_EQ(PhysicalText(f, 0x41BC0000u).View(), "23.5");
  EXPECT_EQ(PhysicalText(f, 0x3DCCCCCDu).View(), "0.1");  // the float nearest 0.1
  DbcSignal d = Layout(0, 64, ByteOrder::kIntel);
  d.type = SignalType::kDouble;
  EXPECT_EQ(PhysicalText(d, 0xC00C000000000000ull).View(), "-3.5");
}

}  // namespace
}  // namespace kaprel
