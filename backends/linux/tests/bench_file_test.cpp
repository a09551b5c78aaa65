// The bench file reader: the documentation's example benches, and the line each kind of
// mistake gives.
#include "bench_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "can_interface.h"
#include "temp_dir.h"

namespace {

using kaprel::testing::TempDir;

struct Broken {
  const char* text;
  const char* error;  // after "<path>:"
};

const Broken kBroken[] = {
    {"# comment\n\nmodbuss PLC tcp 127.0.0.1\n", "3: unknown keyword \"modbuss\""},
    {"rtc\n", "1: missing <name> (rtc <name> <device>)"},
    {"modbus PLC tcp h\nio DOOR PLC coil\n",
     "2: missing <address> (io <name> <device> <table> <address>)"},
    {"modbus PLC udp h\n", "1: bad transport \"udp\" (tcp or rtu)"},
    {"modbus PLC tcp h:99999\n", "1: bad port \"99999\" (1 to 65535)"},
    {"modbus PLC tcp h rs485=on\n", "1: unknown option \"rs485\""},
    {"modbus PLC tcp h timeout=0\n", "1: bad timeout \"0\" (1 to 60000)"},
    {"modbus PLC tcp h\nio DOOR PLC coils 1\n",
     "2: bad table \"coils\" (coil, discrete-input, input-register or holding-register)"},
    {"modbus PLC tcp h\nio DOOR PLC coil 0x10000\n", "2: bad address \"0x10000\" (0 to 65535)"},
    {"modbus PLC tcp h\nio DOOR PLC coil 1x\n", "2: bad address \"1x\" (0 to 65535)"},
    {"modbus PLC tcp h\nio DOOR PLC coil -1\n", "2: bad address \"-1\" (0 to 65535)"},
    {"modbus PLC tcp h\nio A PLC holding-register 0 count=3\n",
     "2: bad count \"3\" (1 or 2 registers)"},
    {"modbus PLC tcp h\nio A PLC coil 0 words=big\n",
     "2: bad words \"big\" (high-first or low-first)"},
    {"modbus PLC tcp h\nio DOOR PLC coil 1\ninterrupt door PLC discrete-input 2\n",
     "3: \"door\" is defined twice (first on line 2)"},
    {"modbus PLC tcp h\nio DOOR PLC2 coil 1\n", "2: no modbus line defines \"PLC2\""},
    {"rs485 RS485_NET1 /dev/ttyS0 sped=9600\n", "1: unknown option \"sped\""},
    {"rs485 RS485_NET1 /dev/ttyS0 speed=12345\n", "1: bad speed \"12345\""},
    {"rs485 RS485_NET1 /dev/ttyS0 parity=mark\n", "1: bad parity \"mark\" (none, even or odd)"},
    {"rs485 RS485_NET1 /dev/ttyS0 fast\n", "1: bad option \"fast\" (key=value)"},
    {"rs485 RS485_NET1 /dev/ttyS0 speed=9600 speed=19200\n", "1: option \"speed\" is given twice"},
    {"rs485 NET1 /dev/ttyS0\n", "1: bad net name \"NET1\" (RS485_NET<n>)"},
    {"rs485 RS485_NET1 /dev/ttyS0\nrs485 rs485_net1 /dev/ttyS1\n",
     "2: \"rs485_net1\" is defined twice (first on line 1)"},
    {"memory EE /sys/eeprom offset=-4\n", "1: bad offset \"-4\" (0 to 140737488355327)"},
    {"rtc ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 /dev/rtc0\n",
     "1: bad name \"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\" (at most 31 characters)"},
    {"rtc CLOCK /dev/rtc0 /dev/rtc1\n", "1: bad option \"/dev/rtc1\" (key=value)"},
    {"can CANX vcan0\n", "1: bad net name \"CANX\" (CAN<n>)"},
    {"can CAN1 an-interface-name-too-long\n",
     "1: bad interface \"an-interface-name-too-long\" (at most 15 characters)"},
};

// Writes each broken text to the same file name and compares the complete message, path included,
// so a change of wording in the reader has to be repeated in the table.
TEST(BenchFile, EachMistakeGivesItsLine) {
  TempDir dir;
  for (const Broken& b : kBroken) {
    const std::string path = dir.File("bench.conf", b.text);
    // Being static, one object serves all the cases: each read starts from what the refused file
    // before it left there.
    static bench::Bench read;
    char error[512] = {};
    EXPECT_FALSE(bench::Read(path.c_str(), &read, error, sizeof error)) << b.text;
    EXPECT_EQ(error, path + ":" + b.error) << b.text;
  }
}

// Covers two failures that do not depend on what a line says: its length, reported with a line
// number, and a file that cannot be opened, reported with the path and the system's text alone.
TEST(BenchFile, RefusesOverlongLinesAndMissingFiles) {
  TempDir dir;
  static bench::Bench read;
  char error[512] = {};
  // The second line has 6 + 600 = 606 characters, over the limit of 512. The valid line before it
  // shows that the number in the message is counted and not fixed.
  const std::string path = dir.File("long.conf", "rtc A /dev/rtc0\nrtc B " + std::string(600, 'x'));
  EXPECT_FALSE(bench::Read(path.c_str(), &read, error, sizeof error));
  EXPECT_EQ(error, path + ":2: line too long (at most 512 characters)");
  const std::string missing = (dir.path() / "none.conf").string();
  EXPECT_FALSE(bench::Read(missing.c_str(), &read, error, sizeof error));
  EXPECT_EQ(error, missing + ": No such file or directory");
}

// The lines of a document from the one that begins with `first` to the one before `last`,
// without their indent: an example bench as the documentation shows it.
std::string Excerpt(const char* path, const std::string& first, const std::string& last,
                    size_t indent) {
  // A path that cannot be opened yields no lines, so it ends in the empty answer at the bottom.
  std::ifstream in(path);
  std::string line;
  std::string text;
  bool inside = false;
  while (std::getline(in, line)) {
    // rfind with position 0 matches only at the start of the line, so a marker quoted in the
    // middle of a sentence does not count.
    inside = inside || line.rfind(first, 0) == 0;
    // The end marker is looked for only once the excerpt has begun; a "```" further up in the
    // document does not stop the search.
    if (inside && line.rfind(last, 0) == 0) return text;
    // substr throws when it starts past the end of the string. Taking the smaller of size and
    // indent turns an empty line inside an indented block into an empty line of the excerpt.
    if (inside) text += line.substr(line.size() < indent ? line.size() : indent) + "\n";
  }
  // Without both markers there is no excerpt, not even a partial one. The tests assert that the
  // text is not empty, so a reworded document fails there and not with a misleading reader error.
  return "";
}

TEST(BenchFile, ReadsTheExampleInTheMainReadme) {
  TempDir dir;
  // The start marker includes the four spaces of the indented block, because lines are matched
  // before their indent is cut.
  const std::string example = Excerpt(MAIN_README_PATH, "    # bench.conf", "and the run:", 4);
  ASSERT_FALSE(example.empty());
  static bench::Bench b;
  char error[512] = {};
  EXPECT_TRUE(bench::Read(dir.File("bench.conf", example).c_str(), &b, error, sizeof error))
      << error;
  EXPECT_NE(bench::Find(b.ios, "POWER"), nullptr);
}

// Follows one example through the kinds of line it holds, checking that options reach the right
// fields. Changing a value in that README example means changing it here too.
TEST(BenchFile, ReadsTheReadmeExample) {
  TempDir dir;
  const std::string example = Excerpt(README_PATH, "# The door controller rig", "```", 0);
  ASSERT_FALSE(example.empty());
  const std::string path = dir.File("bench.conf", example);
  static bench::Bench b;
  char error[512] = {};
  ASSERT_TRUE(bench::Read(path.c_str(), &b, error, sizeof error)) << error;

  // The lookups are asserted before their fields are read: Find answers a null pointer for a name
  // the bench does not define, and going on would crash the test program.
  const bench::ModbusDevice* plc = bench::Find(b.devices, "plc");
  ASSERT_NE(plc, nullptr);
  EXPECT_TRUE(plc->tcp);
  EXPECT_STREQ(plc->host, "192.0.2.10");
  EXPECT_STREQ(plc->port, "502");
  EXPECT_EQ(plc->timeoutMs, 200);
  const bench::ModbusDevice* meter = bench::Find(b.devices, "METER");
  ASSERT_NE(meter, nullptr);
  EXPECT_FALSE(meter->tcp);
  EXPECT_STREQ(meter->where, "/dev/ttyUSB0");
  EXPECT_EQ(meter->serial.speed, 19200);
  EXPECT_EQ(meter->serial.parity, bench::Parity::kEven);

  const bench::IoPoint* power = bench::Find(b.ios, "POWER");
  ASSERT_NE(power, nullptr);
  // A point refers to its device by index into devices.items, not by pointer. Building a
  // std::string makes this a comparison of the text.
  EXPECT_EQ(b.devices.items[power->device].name, std::string("METER"));
  EXPECT_EQ(power->unit, 3);
  EXPECT_EQ(power->table, bench::Table::kInputRegister);
  EXPECT_EQ(power->count, 2);
  EXPECT_EQ(power->words, bench::Order::kLowFirst);
  const bench::IoPoint* alarm = bench::Find(b.ios, "ALARM");
  ASSERT_NE(alarm, nullptr);
  // Interrupt points stand in the same list as io points and are told apart by this flag.
  EXPECT_TRUE(alarm->interrupt);

  const bench::SerialNet* net = bench::Find(b.nets, "RS485_NET1");
  ASSERT_NE(net, nullptr);
  EXPECT_TRUE(net->serial.rs485);
  EXPECT_EQ(net->serial.speed, 115200);
  EXPECT_EQ(net->serial.delayAfterMs, 1);
  const bench::FileMemory* eeprom = bench::Find(b.memories, "EEPROM");
  ASSERT_NE(eeprom, nullptr);
  EXPECT_EQ(eeprom->offset, 0x100);
  const bench::Clock* clock = bench::Find(b.clocks, "BOARDCLOCK");
  ASSERT_NE(clock, nullptr);
  EXPECT_STREQ(clock->device, "/dev/rtc0");
  const bench::CanNet* can = bench::Find(b.cans, "CAN2");
  ASSERT_NE(can, nullptr);
  EXPECT_STREQ(can->interface, "can1");
}

// The two possible sources for a net's interface, either of which may be empty, and the name
// expected from them.
struct NameCase {
  int32_t net;
  const char* netsVariable;
  const char* benchFile;
  const char* name;
};

// The rule the SocketCAN library opens a net's interface by.
TEST(CanInterface, ComesFromTheVariableThenTheBenchFileThenTheNetsNumber) {
  // When neither source names the net, the interface is "can" and the net's number less one, so
  // net 3 gives can2. The CAN11 row shows that a net name must match as a whole and that the last
  // line needs no line end.
  const NameCase cases[] = {
      {1, "", "", "can0"},
      {3, "", "", "can2"},
      {1, "1=vcan0,2=can5", "", "vcan0"},
      {2, "1=vcan0,2=can5", "", "can5"},
      {1, "2=can1,01=vcan2", "", "vcan2"},          // the number as the back-end reads it
      {1, "1=vcan0", "can CAN1 vcan7\n", "vcan0"},  // the variable wins
      {2, "1=vcan0", "can CAN2 vcan7\n", "vcan7"},  // it does not name net 2: the file does
      // Comments, tabs, CR LF and the net name in any case, as the bench file reader takes them.
      {1, "", "# can CAN1 vcan3\n\tcan\tcan1\tvcan4 # the rig\r\n", "vcan4"},
      {1, "", "can CAN11 vcan3\ncan CAN1 vcan4", "vcan4"},
      {1, "", "CAN CAN1 vcan3\n", "can0"},  // keywords are lower case
      {1, "", "io DOOR PLC coil 0\nmodbus PLC tcp 192.0.2.10\n", "can0"},
  };
  for (const NameCase& c : cases) {
    // Declared outside the lambda, the buffer is still alive after the lookup has returned.
    std::string line;
    const std::string name =
        bench::CanInterfaceName(c.net, c.netsVariable, [&](const std::string& netName) {
          // The lookup is passed in as a function, so the rule runs here on text in memory, with
          // no bench file on disk.
          return bench::CanLineInterface(c.benchFile, netName, line);
        });
    // The brackets keep an empty source visible in a failure message.
    EXPECT_EQ(name, c.name) << c.net << " [" << c.netsVariable << "] [" << c.benchFile << "]";
  }
}

}  // namespace
