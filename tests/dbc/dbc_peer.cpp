// Kaprel's side of the comparison with an independent DBC implementation: loads one database
// and answers requests from standard input, one a line.
//   decode <message> <payload hex>          -> <signal>=<physical> ... (every signal)
//   encode <message> <signal>=<physical> ... -> <payload hex>, starting from the start values,
//                                               or "refused <signal> <not-on-step|outside-raw>"
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "script/dbc_load.h"

namespace {

using namespace kaprel;

std::string Hex(const uint8_t* payload, int length) {
  std::string text;
  // Two digits and the terminator that snprintf adds.
  char byte[3];
  for (int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", payload[i]);
    text += byte;
  }
  return text;
}

std::string Decode(const Database& db, const DbcMessage& m, const std::string& hex) {
  uint8_t payload[8] = {};
  // Takes two digits a byte. Bytes not given stay 0, an odd last digit is left out, and digits
  // past the eighth byte are ignored.
  for (size_t i = 0; i + 1 < hex.size() && i / 2 < 8; i += 2)
    payload[i / 2] = static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16));
  std::string line;
  for (int32_t i = 0; i < m.signalCount; ++i) {
    const DbcSignal& s = db.signals[m.firstSignal + i];
    if (!line.empty()) line += ' ';
    line += std::string(TextOf(db, s.name)) + "=" +
            std::string(PhysicalText(s, ExtractBits(payload, s)).View());
  }
  return line;
}

std::string Encode(const Database& db, const DbcMessage& m, std::istringstream& in) {
  uint8_t payload[8] = {};
  // The start values go in first, so a signal the request does not name keeps its own.
  for (int32_t i = 0; i < m.signalCount; ++i) {
    const DbcSignal& s = db.signals[m.firstSignal + i];
    InsertBits(payload, s, s.startBits);
  }
  std::string pair;
  while (in >> pair) {
    const size_t equals = pair.find('=');
    // Without an equals sign `equals` is npos: the name is then the whole word, and `equals + 1`
    // wraps to 0, so the whole word is tried as the number too. Unless it is both a signal's name
    // and a number, the answer is a bad request.
    const std::string name = pair.substr(0, equals);
    const int32_t index = FindDbcSignal(db, m, name);
    Exact value{};
    if (index < 0 || !ReadExact(pair.substr(equals + 1), &value)) return "bad request " + pair;
    uint64_t bits = 0;
    // The first refused value ends the request: no payload is answered, even if earlier pairs were
    // already inserted.
    switch (BitsOfPhysical(db.signals[index], value, &bits)) {
      case ValueCheck::kNotOnStep:
        return "refused " + name + " not-on-step";
      case ValueCheck::kOutsideRaw:
      case ValueCheck::kNoSuchName:  // a number names no value
        return "refused " + name + " outside-raw";
      case ValueCheck::kFits:
        InsertBits(payload, db.signals[index], bits);
        break;
    }
  }
  return Hex(payload, m.length);
}

}  // namespace

// Exits with 2 for a wrong argument count, with 1 when the database is not loaded, after printing
// the errors, and with 0 at the end of input.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: dbc_peer <file.dbc>\n";
    return 2;
  }
  // Binary mode hands the line ends to the loader just as they stand in the file.
  std::ifstream file(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto model = NewProgramModel();
  DatabasePtr db = NewDatabase();
  ParseErrors errors;
  if (!LoadDbcText(*db, *model, text.data(), text.size(), argv[1], errors)) {
    for (const ParseError& e : errors)
      std::cout << FormatParseError(e);
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, name;
    in >> verb >> name;
    const int32_t index = FindDbcMessage(*db, name);
    if (index < 0) {
      // An unknown message is answered with a line too, so the asking side stays in step.
      // `std::cin` is tied to `std::cout`, so the next read flushes the answer even into a pipe.
      std::cout << "unknown message " << name << "\n";
      continue;
    }
    const DbcMessage& m = db->messages[index];
    // A verb other than "decode" is taken as encode.
    if (verb == "decode") {
      std::string hex;
      in >> hex;
      std::cout << Decode(*db, m, hex) << "\n";
    } else {
      std::cout << Encode(*db, m, in) << "\n";
    }
  }
  return 0;
}
