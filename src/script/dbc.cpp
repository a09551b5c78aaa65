/*
 * Reads CAN database (DBC) files into the fixed tables of a Database and converts signal values
 * between payload bits, raw numbers and physical values. LoadDbc sets up a Reader, which goes
 * through the text section by section; each handler moves the shared position on and appends
 * messages, signals, names and texts. Later statements refer back to messages and signals defined
 * earlier in the same file. If a statement is refused, the Reader takes back everything the file
 * added; otherwise Finish fills in defaults and final start values. After that, the lookups and
 * the bit and value conversions only read the tables.
 */
#include "script/dbc.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/text.h"

namespace kaprel {

namespace {

// Bit 31 marks an extended identifier, both in the file and in the keys of the identifier index.
constexpr uint32_t kExtendedFlag = 0x80000000u;
constexpr uint32_t kExtendedMask = 0x1FFFFFFFu;
constexpr uint32_t kMostStandardId = 0x7FF;
// The identifier tools give the message that holds signals no message sends; it is no frame.
constexpr uint32_t kIndependentSignals = 0xC0000000u;
// Different from -1, which means that no BO_ has come yet: signals under a skipped message are
// still read and checked for form, then dropped.
constexpr int32_t kSkippedMessage = -2;

// Of all the attributes in a file, only this one and the start value below are evaluated; the
// others are read past.
constexpr std::string_view kCycleTime = "GenMsgCycleTime";
constexpr std::string_view kStartValue = "GenSigStartValue";

// Keeps standard and extended identifiers apart in one index: extended 0x18FF00 becomes
// 0x8018FF00, the form in which the file writes it.
uint32_t IdKey(uint32_t id, bool extended) {
  return extended ? (id | kExtendedFlag) : id;
}

// The mask works only if kDbcIdSlots is a power of two. Multiplying by an odd number keeps keys
// with different low bits in different slots, so consecutive identifiers do not collide.
size_t IdSlot(uint32_t key) {
  return (key * 2654435761u) & (kDbcIdSlots - 1);
}

// FNV-1a over the upper-cased name, since names are compared ignoring case.
size_t NameSlot(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (char c : name)
    hash = (hash ^ static_cast<uint8_t>(AsciiUpper(c))) * 16777619u;
  return hash & (kDbcIdSlots - 1);
}

// The next place to probe after a collision, wrapping from the last slot to the first. Storing,
// finding and removing must all step in the same way.
size_t NextSlot(size_t slot) {
  return (slot + 1) & (kDbcIdSlots - 1);
}

// The bit of the payload read as one big-endian number where a Motorola signal's highest bit
// stands (0 is the first byte's highest bit).
int MotorolaFirstBit(int startBit) {
  // Start bit 7 gives 0, start bit 0 gives 7 and start bit 12 gives 11.
  return (startBit / 8) * 8 + 7 - startBit % 8;
}

// The payload bits a signal covers: [first, first + length) of its byte order's numbering.
int SignalEnd(const DbcSignal& s) {
  // Intel 8|16 ends at 24. Motorola 7|16 begins at 0 and ends at 16, so it fills the first two
  // bytes.
  return (s.order == ByteOrder::kIntel ? s.startBit : MotorolaFirstBit(s.startBit)) + s.length;
}

uint64_t Mask(int length) {
  // Shifting a 64-bit number by 64 is undefined, so the full width has its own case.
  return length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
}

// The first payload byte becomes the lowest byte of the number, so an Intel start bit is directly
// the shift. Eight bytes are read whatever the message's length.
uint64_t LittleEndian(const uint8_t* payload) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | payload[i];
  return v;
}

// The first payload byte becomes the highest, which makes a Motorola signal one unbroken run of
// bits.
uint64_t BigEndian(const uint8_t* payload) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v = (v << 8) | payload[i];
  return v;
}

void StoreLittleEndian(uint8_t* payload, uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8)
    payload[i] = static_cast<uint8_t>(v);
}

void StoreBigEndian(uint8_t* payload, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8)
    payload[i] = static_cast<uint8_t>(v);
}

bool IsWordCharacter(char c) {
  return IsAsciiAlnum(c) || c == '_';
}

// strchr also finds the terminating zero, so a zero byte in the text counts as a delimiter too.
bool IsDelimiter(char c) {
  return std::strchr(" \t\r\n:;,|@()[]\"", c) != nullptr;
}

// The state of reading one file. What the file added is rolled back when it has an error.
struct Reader {
  // The members up to `end` are filled by position in LoadDbc, so their order matters.
  Database& db;
  const DbcNameTaken& nameTaken;
  std::string_view fileName;
  DbcError* error;
  const char* p;
  const char* end;
  int32_t line = 1;

  // The table sizes before this file. Entries from these on belong to the file, which is what
  // RollBack and Finish go by.
  int32_t firstMessage = 0, firstSignal = 0, firstValueName = 0, textUsed = 0;
  int32_t message = -1;  // the message the next SG_ belongs to
  // Multiplexing can be judged only after a message's last signal; a refusal then points back to
  // this line.
  int32_t messageLine = 0;
  int32_t defaultCycle = 0;
  // Two's complement in 64 bits, as startBits is until Finish.
  uint64_t defaultStart = 0;
  // Indexed by the signal's place in the whole database, not in its message.
  std::array<bool, kMaxDbcSignals>* startGiven = nullptr;

  // --- reporting -----------------------------------------------------------------------------

  // `found` names what was refused when the reading has moved past it; else the text at hand.
  bool Fail(std::string_view expected, std::string_view refused = {}) {
    std::string found = refused.empty() ? "end of file" : std::string(refused);
    const char* q = p;
    // Stays on the current line, so an expectation not met at its end is reported as "end of
    // line".
    while (q < end && (*q == ' ' || *q == '\t'))
      ++q;
    // A refused text that was passed in is used as it is. Otherwise the next word is shown, cut
    // after 40 characters.
    if (!refused.empty()) {
    } else if (q < end && *q != '\r' && *q != '\n') {
      const char* stop = q;
      while (stop < end && stop - q < 40 && *stop != ' ' && *stop != '\t' && *stop != '\r' &&
             *stop != '\n')
        ++stop;
      found.assign(q, static_cast<size_t>(stop - q));
    } else if (q < end) {
      found = "end of line";
    }
    *error = DbcError{std::string(fileName), line, std::string(expected), found};
    return false;
  }

  // --- characters ----------------------------------------------------------------------------

  void SkipBlanks() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
      // Only LF counts, so CR LF is one line.
      if (*p == '\n') ++line;
      ++p;
    }
  }

  void SkipRestOfLine() {
    while (p < end && *p != '\n')
      ++p;
    if (p < end) {
      ++p;
      ++line;
    }
  }

  // On a mismatch the position stays before the unexpected character, so that Fail can show it.
  bool Take(char c, std::string_view expected) {
    SkipBlanks();
    if (p < end && *p == c) {
      ++p;
      return true;
    }
    return Fail(expected);
  }

  // May return an empty view without failing; Name is the variant that insists on a word.
  std::string_view Word() {
    SkipBlanks();
    const char* first = p;
    while (p < end && IsWordCharacter(*p))
      ++p;
    return std::string_view(first, static_cast<size_t>(p - first));
  }

  bool Name(std::string_view* out, std::string_view expected) {
    *out = Word();
    return !out->empty() || Fail(expected);
  }

  // Takes everything up to a delimiter as the number. On refusal the position goes back to its
  // start, so the report shows the number itself and not what follows.
  bool Number(Decimal* out, std::string_view expected, bool dropDigitsBeyond = false) {
    SkipBlanks();
    const char* first = p;
    while (p < end && !IsDelimiter(*p))
      ++p;
    const std::string_view text(first, static_cast<size_t>(p - first));
    if (ReadDecimal(text, out, dropDigitsBeyond)) return true;
    p = first;
    return Fail(expected);
  }

  // Reads an unsigned number from 0 to `most`. A minus sign, an overflow or a character directly
  // behind the digits, as in "8x", is refused.
  bool Whole(uint64_t* out, uint64_t most, std::string_view expected) {
    SkipBlanks();
    const char* first = p;
    const auto [stop, error] = std::from_chars(p, end, *out);
    if (error == std::errc() && *out <= most && (stop == end || IsDelimiter(*stop))) {
      p = stop;
      return true;
    }
    p = first;
    return Fail(expected);
  }

  // The signed counterpart of Whole, needed because the raw values in a VAL_ statement may be
  // negative.
  bool Integer(int64_t* out, std::string_view expected) {
    SkipBlanks();
    const auto [stop, error] = std::from_chars(p, end, *out);
    if (error == std::errc() && (stop == end || IsDelimiter(*stop))) {
      p = stop;
      return true;
    }
    return Fail(expected);
  }

  // A double-quoted text; it may run over lines.
  bool Quoted(std::string_view* out, std::string_view expected) {
    SkipBlanks();
    if (p == end || *p != '"') return Fail(expected);
    const char* first = ++p;
    const int32_t opened = line;
    while (p < end && *p != '"') {
      // Steps over the character after a backslash, so \" does not end the text. The backslash
      // itself stays in the result.
      if (*p == '\\' && p + 1 < end) ++p;
      if (*p == '\n') ++line;
      ++p;
    }
    if (p == end) {
      line = opened;  // where the text that never ends begins
      return Fail("the closing '\"' of a text");
    }
    *out = std::string_view(first, static_cast<size_t>(p - first));
    ++p;
    return true;
  }

  // Past the ';' that ends a statement, outside texts.
  bool SkipStatement() {
    while (p < end && *p != ';') {
      std::string_view ignored;
      if (*p == '"') {
        // A ';' inside a quoted text must not end the statement. Quoted has already moved past the
        // closing quote, hence the `continue`.
        if (!Quoted(&ignored, "a text")) return false;
        continue;
      }
      if (*p == '\n') ++line;
      ++p;
    }
    if (p == end) return Fail("';' at the end of the statement");
    ++p;
    return true;
  }

  // --- tables --------------------------------------------------------------------------------

  bool AddText(std::string_view text, DbcText* out) {
    // Texts lie end to end without terminators and are known by offset and length. Both limits are
    // checked before copying.
    if (text.size() > kMaxDbcNameLength) return Fail("a name or unit of at most 128 characters");
    if (db.textUsed + static_cast<int32_t>(text.size()) > kDbcTextBytes) {
      return Fail("at most 4 MiB of names, units and value names in all databases (the limit)");
    }
    std::memcpy(db.text.data() + db.textUsed, text.data(), text.size());
    *out = DbcText{db.textUsed, static_cast<int32_t>(text.size())};
    db.textUsed += static_cast<int32_t>(text.size());
    return true;
  }

  // A slot holds the message's index plus one, so 0 can mean empty. The search ends only at a
  // match or an empty slot, which is why the index needs more slots than there can be messages.
  int32_t MessageById(uint32_t key) const {
    for (size_t slot = IdSlot(key);; slot = (slot + 1) & (kDbcIdSlots - 1)) {
      const int32_t entry = db.byId[slot];
      if (entry == 0) return -1;
      if (IdKey(db.messages[entry - 1].id, db.messages[entry - 1].extended) == key) {
        return entry - 1;
      }
    }
  }

  // The message and the text of its name must already be stored, because both keys are read back
  // from the tables. Duplicates have been refused before.
  void IndexMessage(int32_t index) {
    const DbcMessage& m = db.messages[index];
    size_t slot = IdSlot(IdKey(m.id, m.extended));
    while (db.byId[slot] != 0)
      slot = NextSlot(slot);
    db.byId[slot] = index + 1;
    slot = NameSlot(TextOf(db, m.name));
    while (db.byName[slot] != 0)
      slot = NextSlot(slot);
    db.byName[slot] = index + 1;
  }

  // Undoes the file: later entries of the identifier index are removed before earlier ones, so
  // every probe sequence is as it was.
  void RollBack() {
    for (int32_t i = db.messageCount - 1; i >= firstMessage; --i) {
      const DbcMessage& m = db.messages[i];
      size_t slot = IdSlot(IdKey(m.id, m.extended));
      // Looks for the message's own entry, not for an equal key. IndexMessage has stored it along
      // this probe path, so the loop ends.
      while (db.byId[slot] != i + 1)
        slot = NextSlot(slot);
      db.byId[slot] = 0;
      slot = NameSlot(TextOf(db, m.name));
      while (db.byName[slot] != i + 1)
        slot = NextSlot(slot);
      db.byName[slot] = 0;
    }
    // Lowering the counts is enough for the tables themselves; the rows beyond them are
    // overwritten by the next file.
    db.messageCount = firstMessage;
    db.signalCount = firstSignal;
    db.valueNameCount = firstValueName;
    db.textUsed = textUsed;
  }

  // The message a statement names by identifier; `skip` for the independent signals' message.
  bool MessageOf(int32_t* index, bool* skip) {
    uint64_t written = 0;
    if (!Whole(&written, 0xFFFFFFFFu, "a message's identifier")) return false;
    const uint32_t id = static_cast<uint32_t>(written);
    *skip = id == kIndependentSignals;
    // The index is left as it was, so the caller has to look at `skip` first.
    if (*skip) return true;
    *index = MessageById((id & kExtendedFlag) ? (id & kExtendedMask) | kExtendedFlag : id);
    // A file speaks of its own messages: what it would change in another file's could not be
    // taken back if the file is refused.
    return *index >= firstMessage || Fail("the identifier of a message defined above");
  }

  bool SignalOf(int32_t message, int32_t* index) {
    std::string_view name;
    if (!Name(&name, "a signal's name")) return false;
    *index = FindDbcSignal(db, db.messages[message], name);
    return *index >= 0 || Fail("the name of a signal of that message");
  }

  // --- statements ----------------------------------------------------------------------------

  bool CheckMultiplexing() {
    // Runs when the next BO_ begins and once more at the end of the file, since the multiplexor
    // may be listed after the signals it selects.
    if (message < 0) return true;
    const DbcMessage& m = db.messages[message];
    for (int32_t i = 0; i < m.signalCount; ++i) {
      const DbcSignal& s = db.signals[m.firstSignal + i];
      if (s.mux == MuxRole::kMultiplexed && m.multiplexor < 0) {
        line = messageLine;
        return Fail("a multiplexor signal (M) in a message with multiplexed signals",
                    TextOf(db, m.name));
      }
      // A multiplexed signal without a multiplexor has been refused above, so the pointer is not
      // null where it is used. With a multiplexor of 3 bits, m7 passes and m8 is refused.
      const DbcSignal* multiplexor =
          m.multiplexor < 0 ? nullptr : &db.signals[m.firstSignal + m.multiplexor];
      // A value the multiplexor cannot hold would select, once cut to its bits, another signal.
      if (s.mux == MuxRole::kMultiplexed && multiplexor->length < 64 &&
          s.muxValue >> multiplexor->length != 0) {
        line = messageLine;
        return Fail("a multiplexor value that the multiplexor's bits can hold", TextOf(db, s.name));
      }
    }
    return true;
  }

  bool Message() {
    // Judges the previous message while `message` still names it.
    if (!CheckMultiplexing()) return false;
    uint64_t written = 0;
    if (!Whole(&written, 0xFFFFFFFFu, "a message's identifier")) return false;
    std::string_view name;
    if (!Name(&name, "a message's name")) return false;
    if (!Take(':', "':' after the message's name")) return false;
    uint64_t length = 0;
    if (!Whole(&length, 8, "a message length of 0 to 8 bytes")) return false;
    std::string_view sender;
    if (!Name(&sender, "the sending node's name")) return false;
    const std::string idText = std::to_string(written);
    // The whole line has been read by now, so its signals follow in the usual way and are dropped
    // by Signal.
    if (written == kIndependentSignals) {
      message = kSkippedMessage;
      return true;
    }
    const bool extended = (written & kExtendedFlag) != 0;
    // An extended identifier is reduced to its 29 bits. A standard one keeps all its bits, so that
    // a stray high bit fails the check below.
    const uint32_t id = static_cast<uint32_t>(written) & (extended ? kExtendedMask : 0xFFFFFFFFu);
    if (!extended && id > kMostStandardId) {
      return Fail("a standard identifier up to 0x7FF (an extended one has bit 31 set)", idText);
    }
    if (extended && id <= kMostStandardId) {
      return Fail(
          "an extended identifier above 0x7FF (the CAN libraries send an identifier up to 0x7FF "
          "as a standard frame)",
          idText);
    }
    if (db.messageCount == kMaxDbcMessages) {
      return Fail("at most 8192 messages in all databases (the limit)", name);
    }
    if (MessageById(IdKey(id, extended)) >= 0) {
      return Fail("a message identifier not used above", idText);
    }
    if (FindDbcMessage(db, name) >= 0) return Fail("a message name not used above", name);
    // The callback may be empty, in which case no names are held against the file.
    if (nameTaken && nameTaken(name)) {
      return Fail("a message name that no message file (-can) defines", name);
    }
    DbcMessage m{};
    if (!AddText(name, &m.name)) return false;
    m.id = id;
    m.extended = extended;
    m.length = static_cast<uint8_t>(length);
    // Means that no cycle time was given; Finish replaces it with the file's default.
    m.cycleMs = -1;
    // SG_ lines are added only to the latest message, so a message's signals lie together from
    // here on.
    m.firstSignal = db.signalCount;
    m.multiplexor = -1;
    message = db.messageCount++;
    messageLine = line;
    db.messages[message] = m;
    IndexMessage(message);
    return true;
  }

  bool Multiplexing(DbcSignal& s) {
    SkipBlanks();
    // The colon is left in place for the caller to take. A signal without a role is always present
    // in the frame.
    if (p < end && *p == ':') return true;
    std::string_view role = Word();
    if (role == "M") {
      s.mux = MuxRole::kMultiplexor;
      return true;
    }
    uint64_t value = 0;
    // The digits must reach the end of the word: m12 gives 12, while m3M is refused because
    // reading stops before the M.
    if (role.size() >= 2 && role[0] == 'm' &&
        std::from_chars(role.data() + 1, role.data() + role.size(), value).ptr ==
            role.data() + role.size()) {
      s.mux = MuxRole::kMultiplexed;
      s.muxValue = value;
      return true;
    }
    return Fail("':', M (the multiplexor) or m<value> (a multiplexed signal)");
  }

  // Reads a layout such as 7|16@0+, which is start bit 7, 16 bits, Motorola, unsigned. Whether it
  // fits the message is checked in Signal.
  bool Layout(DbcSignal& s) {
    uint64_t start = 0, length = 0;
    if (!Whole(&start, 63, "a start bit of 0 to 63")) return false;
    if (!Take('|', "'|' after the start bit")) return false;
    if (!Whole(&length, 64, "a length of 1 to 64 bits")) return false;
    if (length == 0) return Fail("a length of 1 to 64 bits");
    if (!Take('@', "'@' after the length")) return false;
    // The order digit is directly followed by the sign, which is no delimiter, so Whole would
    // refuse it; both characters are read by hand.
    if (p == end || (*p != '0' && *p != '1')) return Fail("byte order 0 (Motorola) or 1 (Intel)");
    s.order = *p++ == '1' ? ByteOrder::kIntel : ByteOrder::kMotorola;
    if (p == end || (*p != '+' && *p != '-')) return Fail("'+' (unsigned) or '-' (signed)");
    s.isSigned = *p++ == '-';
    s.startBit = static_cast<uint8_t>(start);
    s.length = static_cast<uint8_t>(length);
    return true;
  }

  bool Scaling(DbcSignal& s) {
    if (!Take('(', "'(' before the factor")) return false;
    if (!Number(&s.factor, "a factor")) return false;
    // With a factor of 0 a physical value could not be turned back into a raw one.
    if (s.factor.significand == 0) return Fail("a factor other than 0");
    if (!Take(',', "',' after the factor")) return false;
    if (!Number(&s.offset, "an offset")) return false;
    if (!Take(')', "')' after the offset")) return false;
    if (!Take('[', "'[' before the minimum")) return false;
    // The bounds are no judge of a value: one past what 64 bits hold is kept to its first digits.
    if (!Number(&s.minimum, "a minimum", true)) return false;
    if (!Take('|', "'|' after the minimum")) return false;
    if (!Number(&s.maximum, "a maximum", true)) return false;
    return Take(']', "']' after the maximum");
  }

  bool Signal() {
    if (message == -1) return Fail("a BO_ line before its signals");
    DbcSignal s{};
    std::string_view name, unit;
    if (!Name(&name, "a signal's name")) return false;
    if (!Multiplexing(s)) return false;
    if (!Take(':', "':' after the signal's name")) return false;
    // The unit may run over lines and the receivers are skipped before the checks, so the line is
    // kept for their reports.
    const int32_t signalLine = line;
    if (!Layout(s) || !Scaling(s) || !Quoted(&unit, "the unit in double quotes")) return false;
    SkipRestOfLine();  // the receiving nodes
    if (message == kSkippedMessage) return true;
    const int32_t nextLine = line;
    line = signalLine;  // a refusal below is about this line
    DbcMessage& m = db.messages[message];
    // Motorola 8|16 begins at bit 15 and ends at 31, so it needs 4 bytes. With at most 8 bytes the
    // end never passes 64, which keeps the shifts in ExtractBits and InsertBits from being
    // negative.
    if (SignalEnd(s) > 8 * m.length) {
      return Fail("a signal inside the message's " + std::to_string(m.length) + " bytes", name);
    }
    if (FindDbcSignal(db, m, name) >= 0) {
      return Fail("a signal name not used above in its message", name);
    }
    if (s.mux == MuxRole::kMultiplexor && m.multiplexor >= 0) {
      return Fail("one multiplexor signal (M) in a message", name);
    }
    if (db.signalCount == kMaxDbcSignals) {
      return Fail("at most 65536 signals in all databases (the limit)", name);
    }
    if (!AddText(name, &s.name) || !AddText(unit, &s.unit)) return false;
    s.firstValueName = -1;
    // The multiplexor is stored as a position within the message, taken before the count goes up.
    if (s.mux == MuxRole::kMultiplexor) m.multiplexor = m.signalCount;
    db.signals[db.signalCount++] = s;
    ++m.signalCount;
    line = nextLine;
    return true;
  }

  // BA_DEF_DEF_ "name" value;
  bool AttributeDefault() {
    std::string_view name;
    if (!Quoted(&name, "an attribute's name in double quotes")) return false;
    if (name == kCycleTime || name == kStartValue) {
      Decimal value{};
      if (!Number(&value, "the attribute's default value")) return false;
      Wide raw{};
      if (!WholeOf(value, &raw)) return Fail("a whole number as the attribute's default value");
      if (name == kCycleTime) {
        if (raw.negative || raw.high != 0 || raw.low > INT32_MAX) {
          return Fail("a cycle time of 0 to 2147483647 ms");
        }
        defaultCycle = static_cast<int32_t>(raw.low);
      } else {
        // -5 is stored as 2^64 - 5. No signal is known here, so the value is cut to each signal's
        // bits in Finish.
        defaultStart = raw.negative ? uint64_t{0} - raw.low : raw.low;
      }
    }
    return SkipStatement();
  }

  // Solves for the raw value with factor 1 and offset 0, which is exact only for a whole number:
  // 100.0 passes, 2.5 does not.
  static bool WholeOf(const Decimal& d, Wide* out) {
    return RawOf(ExactOf(d), Decimal{1, 0}, Decimal{0, 0}, out) == RawResult::kExact;
  }

  // BA_ "name" [BO_ id | SG_ id signal | BU_ node | EV_ var] value;
  bool Attribute() {
    std::string_view name;
    if (!Quoted(&name, "an attribute's name in double quotes")) return false;
    const bool cycle = name == kCycleTime, start = name == kStartValue;
    if (!cycle && !start) return SkipStatement();
    const std::string_view object = Word();
    // The cycle time counts only on a message and the start value only on a signal; the same name
    // on another object is read past.
    if (object != (cycle ? "BO_" : "SG_")) return SkipStatement();
    int32_t index = -1;
    bool skip = false;
    if (!MessageOf(&index, &skip)) return false;
    if (skip) return SkipStatement();
    int32_t signal = -1;
    if (start && !SignalOf(index, &signal)) return false;
    Decimal value{};
    if (!Number(&value, "the attribute's value")) return false;
    Wide raw{};
    if (!WholeOf(value, &raw)) return Fail("a whole number as the attribute's value");
    if (cycle) {
      if (raw.negative || raw.high != 0 || raw.low > INT32_MAX) {
        return Fail("a cycle time of 0 to 2147483647 ms");
      }
      db.messages[index].cycleMs = static_cast<int32_t>(raw.low);
    } else {
      DbcSignal& s = db.signals[signal];
      // A signal already declared float or double is not held to an integer's range.
      if (s.type == SignalType::kInteger && !RawFits(raw, s.length, s.isSigned)) {
        return Fail("a start value the signal's raw bits can hold");
      }
      // The whole number, two's complement in 64 bits, until Finish knows the value type.
      s.startBits = raw.negative ? uint64_t{0} - raw.low : raw.low;
      (*startGiven)[static_cast<size_t>(signal)] = true;
    }
    return Take(';', "';' after the attribute's value");
  }

  // VAL_ id signal (raw "name")* ;
  bool ValueNames() {
    SkipBlanks();
    if (p < end && !(*p >= '0' && *p <= '9')) return SkipStatement();  // an environment variable's
    int32_t index = -1, signal = -1;
    bool skip = false;
    if (!MessageOf(&index, &skip)) return false;
    if (skip) return SkipStatement();
    if (!SignalOf(index, &signal)) return false;
    DbcSignal& s = db.signals[signal];
    // A signal's names are found by first index and count, so they must lie together; a second
    // statement could not continue the run.
    if (s.firstValueName >= 0) return Fail("one VAL_ statement per signal");
    s.firstValueName = db.valueNameCount;
    while (SkipBlanks(), p < end && *p != ';') {
      DbcValueName v{};
      std::string_view text;
      if (!Integer(&v.raw, "a raw value or ';'")) return false;
      if (!Quoted(&text, "the value's name in double quotes")) return false;
      if (db.valueNameCount == kMaxDbcValueNames) {
        return Fail("at most 65536 value names in all databases (the limit)");
      }
      if (!AddText(text, &v.text)) return false;
      db.valueNames[db.valueNameCount++] = v;
      ++s.valueNameCount;
    }
    return Take(';', "';' after the value names");
  }

  // SIG_VALTYPE_ id signal : 1|2 ;
  bool ValueType() {
    int32_t index = -1, signal = -1;
    bool skip = false;
    if (!MessageOf(&index, &skip)) return false;
    if (skip) return SkipStatement();
    if (!SignalOf(index, &signal)) return false;
    uint64_t type = 0;
    if (!Take(':', "':' after the signal's name")) return false;
    if (!Whole(&type, 2, "1 (float) or 2 (double)")) return false;
    if (type == 0) return Fail("1 (float) or 2 (double) as the value type");
    DbcSignal& s = db.signals[signal];
    s.type = type == 1 ? SignalType::kFloat : SignalType::kDouble;
    if (s.length != (type == 1 ? 32 : 64)) {
      return Fail(type == 1 ? "a float signal of 32 bits" : "a double signal of 64 bits");
    }
    // Float and double signals are converted without scaling, so the stored bits have to be the
    // physical value already.
    if (s.factor.significand != 1 || s.factor.exponent != 0 || s.offset.significand != 0) {
      return Fail("factor 1 and offset 0 for a float or double signal");
    }
    return Take(';', "';' after the value type");
  }

  bool Version() {
    std::string_view ignored;
    return Quoted(&ignored, "the version in double quotes");
  }

  // NS_ : and the indented names under it.
  bool NewSymbols() {
    SkipRestOfLine();
    // Indented and empty lines are passed over; the first line that starts with anything else is
    // left for ReadSection.
    while (p < end) {
      if (*p == ' ' || *p == '\t') {
        SkipRestOfLine();
      } else if (*p == '\r' || *p == '\n') {
        SkipBlanks();
      } else {
        break;
      }
    }
    return true;
  }

  // Gives SkipRestOfLine the signature the section table needs.
  bool RestOfLine() {
    SkipRestOfLine();
    return true;
  }

  // Waits for the end of the file, because defaults and value types may come after the signals
  // they concern. It touches this file's entries only and clears their marks for the next load.
  void Finish() {
    for (int32_t i = firstMessage; i < db.messageCount; ++i) {
      DbcMessage& m = db.messages[i];
      if (m.cycleMs < 0) m.cycleMs = defaultCycle;
    }
    for (int32_t i = firstSignal; i < db.signalCount; ++i) {
      DbcSignal& s = db.signals[i];
      if (!(*startGiven)[static_cast<size_t>(i)]) s.startBits = defaultStart;
      (*startGiven)[static_cast<size_t>(i)] = false;
      // A start value is a whole number, held as such until the value type was known; a float or
      // double signal starts at the IEEE value of it.
      if (s.type != SignalType::kInteger) {
        // A start value of 3 in a float signal becomes 0x40400000.
        const Decimal whole{static_cast<int64_t>(s.startBits), 0};
        BitsOfPhysical(s, ExactOf(whole), &s.startBits);
      } else {
        // Cuts the 64-bit two's complement to the signal's width: -1 in 8 bits becomes 0xFF.
        s.startBits &= Mask(s.length);
      }
    }
  }
};

struct Section {
  std::string_view keyword;
  // Called with the position just behind the keyword; false means that Fail has filled in the
  // error.
  bool (Reader::*read)();
};

// The sections read; any other keyword's statement is read past up to its ';'.
constexpr Section kSections[] = {
    {"VERSION", &Reader::Version},
    {"NS_", &Reader::NewSymbols},
    {"BS_", &Reader::RestOfLine},
    {"BU_", &Reader::RestOfLine},
    {"BO_", &Reader::Message},
    {"SG_", &Reader::Signal},
    {"BA_DEF_DEF_", &Reader::AttributeDefault},
    {"BA_", &Reader::Attribute},
    {"VAL_", &Reader::ValueNames},
    {"SIG_VALTYPE_", &Reader::ValueType},
};

bool ReadSection(Reader& r) {
  const char* first = r.p;
  const std::string_view keyword = r.Word();
  for (const Section& section : kSections) {
    // Whole words are compared, so BA_DEF_ is not taken for BA_.
    if (section.keyword == keyword) return (r.*section.read)();
  }
  // Keywords are upper-case words that end with "_" (BO_TX_BU_, CM_, BA_DEF_, EV_, ...).
  if (keyword.size() > 1 && keyword.back() == '_' && AsciiUpper(keyword[0]) == keyword[0]) {
    return r.SkipStatement();
  }
  // Back to the start of the word, so that the report shows it.
  r.p = first;
  return r.Fail("a keyword (BO_, SG_, VAL_, BA_, CM_, ...)");
}

}  // namespace

std::string_view TextOf(const Database& database, DbcText text) {
  return std::string_view(database.text.data() + text.offset, static_cast<size_t>(text.length));
}

// Adds one file to the database, all of it or nothing; calls for several files build on each
// other. The marks of given start values are static and shared between calls, so two loads must
// not run at the same time.
bool LoadDbc(Database& database, const char* text, size_t length, std::string_view fileName,
             const DbcNameTaken& nameTaken, DbcError* error) {
  if (std::string_view(text, length).starts_with(kUtf8ByteOrderMark)) {
    text += kUtf8ByteOrderMark.size();
    length -= kUtf8ByteOrderMark.size();
  }
  // Which signals of the file had a start value of their own; the file's default fills the rest.
  static std::array<bool, kMaxDbcSignals> startGiven;
  Reader r{database, nameTaken, fileName, error, text, text + length};
  r.startGiven = &startGiven;
  r.firstMessage = database.messageCount;
  r.firstSignal = database.signalCount;
  r.firstValueName = database.valueNameCount;
  r.textUsed = database.textUsed;
  bool ok = true;
  while (ok && (r.SkipBlanks(), r.p < r.end))
    ok = ReadSection(r);
  // The last message has no BO_ after it that would check its multiplexing.
  if (ok) ok = r.CheckMultiplexing();
  if (!ok) {
    // The marks must be cleared while signalCount still includes the refused file's signals, so
    // this comes before RollBack.
    for (int32_t i = r.firstSignal; i < database.signalCount; ++i)
      startGiven[static_cast<size_t>(i)] = false;
    r.RollBack();
    return false;
  }
  r.Finish();
  return true;
}

int32_t FindDbcMessage(const Database& database, std::string_view name) {
  for (size_t slot = NameSlot(name);; slot = NextSlot(slot)) {
    const int32_t entry = database.byName[slot];
    if (entry == 0) return -1;
    if (EqualsIgnoringCase(TextOf(database, database.messages[entry - 1].name), name)) {
      return entry - 1;
    }
  }
}

int32_t FindDbcMessageById(const Database& database, uint32_t id, bool extended) {
  const uint32_t key = IdKey(id, extended);
  for (size_t slot = IdSlot(key);; slot = NextSlot(slot)) {
    const int32_t entry = database.byId[slot];
    if (entry == 0) return -1;
    const DbcMessage& m = database.messages[entry - 1];
    if (IdKey(m.id, m.extended) == key) return entry - 1;
  }
}

bool FindDbcValueName(const Database& database, const DbcSignal& signal, std::string_view name,
                      int64_t* raw) {
  for (int32_t i = 0; i < signal.valueNameCount; ++i) {
    const DbcValueName& v = database.valueNames[signal.firstValueName + i];
    // The name is compared exactly, unlike message and signal names, and the first match in the
    // file's order wins.
    if (TextOf(database, v.text) == name) {
      *raw = v.raw;
      return true;
    }
  }
  return false;
}

// Searches the one message in order, ignoring case. The index returned is that of the database's
// signal table, not the position in the message.
int32_t FindDbcSignal(const Database& database, const DbcMessage& message, std::string_view name) {
  for (int32_t i = 0; i < message.signalCount; ++i) {
    const int32_t index = message.firstSignal + i;
    if (EqualsIgnoringCase(TextOf(database, database.signals[index].name), name)) return index;
  }
  return -1;
}

// For a payload starting 0x12 0x34, Intel 8|8 gives 0x34 and Motorola 7|16 gives 0x1234. The
// payload must have 8 readable bytes.
uint64_t ExtractBits(const uint8_t* payload, const DbcSignal& s) {
  if (s.order == ByteOrder::kIntel) return (LittleEndian(payload) >> s.startBit) & Mask(s.length);
  return (BigEndian(payload) >> (64 - SignalEnd(s))) & Mask(s.length);
}

// Clears the signal's own bits and then sets them, leaving its neighbours alone. Excess high bits
// of `bits` are masked off so that they cannot spill over.
void InsertBits(uint8_t* payload, const DbcSignal& s, uint64_t bits) {
  const uint64_t mask = Mask(s.length);
  if (s.order == ByteOrder::kIntel) {
    const uint64_t v = LittleEndian(payload) & ~(mask << s.startBit);
    StoreLittleEndian(payload, v | ((bits & mask) << s.startBit));
    return;
  }
  const int shift = 64 - SignalEnd(s);
  const uint64_t v = BigEndian(payload) & ~(mask << shift);
  StoreBigEndian(payload, v | ((bits & mask) << shift));
}

// Builds the payload a message has before any signal is set. The start values are in their final
// form only after Finish.
void StartPayload(const Database& database, const DbcMessage& message, uint8_t* payload) {
  std::memset(payload, 0, 8);
  const DbcSignal* signals = database.signals.data() + message.firstSignal;
  const uint64_t selected = message.multiplexor < 0 ? 0 : signals[message.multiplexor].startBits;
  for (int32_t i = 0; i < message.signalCount; ++i) {
    const DbcSignal& s = signals[i];
    // Multiplexed signals may share bits, so only those chosen by the multiplexor's start value
    // are written.
    if (s.mux == MuxRole::kMultiplexed && s.muxValue != selected) continue;
    InsertBits(payload, s, s.startBits);
  }
}

// In 8 signed bits 0xFE has its top bit set, and 256 - 254 gives -2.
Wide RawOfBits(uint64_t bits, const DbcSignal& s) {
  if (!s.isSigned) return WideOfUnsigned(bits);
  // The magnitude formula below would have to shift by 64 here, which is undefined.
  if (s.length == 64) return WideOf(static_cast<int64_t>(bits));
  if ((bits >> (s.length - 1) & 1) == 0) return WideOfUnsigned(bits);
  // Negative: its magnitude is 2^length - bits.
  return Wide{true, 0, (uint64_t{1} << s.length) - bits};
}

// The inverse of RawOfBits: -2 in 8 bits gives 0xFE. Excess bits are cut silently, so the caller
// checks the range with RawFits first.
uint64_t BitsOfRaw(const Wide& raw, const DbcSignal& s) {
  const uint64_t twos = raw.negative ? uint64_t{0} - raw.low : raw.low;
  return twos & Mask(s.length);
}

NumberText PhysicalText(const DbcSignal& s, uint64_t bits) {
  if (s.type != SignalType::kInteger) {
    NumberText out{};
    // Leaves room for the terminating zero.
    char* const last = out.text + sizeof out.text - 1;
    std::to_chars_result written;
    if (s.type == SignalType::kFloat) {
      float f;
      const uint32_t narrow = static_cast<uint32_t>(bits);
      std::memcpy(&f, &narrow, sizeof f);
      written = std::to_chars(out.text, last, f);
    } else {
      double d;
      std::memcpy(&d, &bits, sizeof d);
      written = std::to_chars(out.text, last, d);
    }
    out.length = static_cast<uint32_t>(written.ptr - out.text);
    *written.ptr = '\0';
    return out;
  }
  Exact physical{};
  // An integer signal whose scaled value cannot be represented shows as "?".
  if (!PhysicalOf(RawOfBits(bits, s), s.factor, s.offset, &physical)) return NumberText{"?", 1};
  return ExactText(physical);
}

// The number of leading payload bytes that must be there for the signal: an end at bit 16 gives 2,
// at 17 gives 3.
int SignalBytes(const DbcSignal& s) {
  return (SignalEnd(s) - 1) / 8 + 1;
}

// Reinterprets the bits, without scaling. For float and double signals only: any type but float is
// read as a double.
double IeeeValueOf(const DbcSignal& s, uint64_t bits) {
  if (s.type == SignalType::kFloat) {
    float f;
    const uint32_t narrow = static_cast<uint32_t>(bits);
    std::memcpy(&f, &narrow, sizeof f);
    return f;
  }
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

bool ExactValueOf(const DbcSignal& s, uint64_t bits, Exact* value) {
  return PhysicalOf(RawOfBits(bits, s), s.factor, s.offset, value);
}

bool WholeValueOf(const DbcSignal& s, uint64_t bits, int64_t* whole) {
  if (s.type == SignalType::kInteger) {
    Exact value{};
    return ExactValueOf(s, bits, &value) && WholeOf(value, whole);
  }
  // A fraction such as 2.5, an infinity or a NaN has no whole value and gives false, as does
  // anything outside int64_t.
  const double d = IeeeValueOf(s, bits);
  // 2^63 is exact as a double: anything from it up does not fit, nor does NaN.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) {
    return false;
  }
  *whole = static_cast<int64_t>(d);
  return true;
}

std::string_view ValueNameOf(const Database& database, const DbcSignal& s, uint64_t bits) {
  if (s.type != SignalType::kInteger) return {};
  const Wide raw = RawOfBits(bits, s);
  for (int32_t i = 0; i < s.valueNameCount; ++i) {
    const DbcValueName& v = database.valueNames[s.firstValueName + i];
    // Compared as sign and magnitude, so the largest unsigned 64-bit raw value does not pass for
    // the name of -1.
    if (CompareWide(WideOf(v.raw), raw) == 0) return TextOf(database, v.text);
  }
  return {};
}

namespace {

// A float or double signal holds the IEEE value nearest the decimal, as the standard library
// reads its text.
ValueCheck BitsOfIeee(const DbcSignal& s, const Exact& value, uint64_t* bits) {
  const NumberText written = ExactText(value);
  const std::string_view text = written.View();
  const char* last = text.data() + text.size();
  if (s.type == SignalType::kFloat) {
    float f = 0;
    // A number beyond the range of a float is reported by from_chars as an error, and so as
    // outside the raw range.
    if (std::from_chars(text.data(), last, f).ec != std::errc()) return ValueCheck::kOutsideRaw;
    uint32_t narrow = 0;
    std::memcpy(&narrow, &f, sizeof f);
    *bits = narrow;
    return ValueCheck::kFits;
  }
  double d = 0;
  if (std::from_chars(text.data(), last, d).ec != std::errc()) return ValueCheck::kOutsideRaw;
  std::memcpy(bits, &d, sizeof d);
  return ValueCheck::kFits;
}

}  // namespace

// Meant for refusals only: the default branch words any other result as out of range.
const char* ValueCheckText(ValueCheck check) {
  switch (check) {
    case ValueCheck::kNotOnStep:
      return "the signal cannot hold it: not on its step";
    case ValueCheck::kNoSuchName:
      return "the signal has no value of this name";
    default:
      return "the signal cannot hold it: outside its raw range";
  }
}

ValueCheck BitsOfValueName(const Database& database, const DbcSignal& s, std::string_view name,
                           uint64_t* bits) {
  int64_t raw = 0;
  if (!FindDbcValueName(database, s, name, &raw)) return ValueCheck::kNoSuchName;
  return BitsOfRawValue(s, raw, bits);
}

// Takes a raw value as the file's value names give it, so no factor or offset is applied.
ValueCheck BitsOfRawValue(const DbcSignal& s, int64_t raw, uint64_t* bits) {
  if (s.type != SignalType::kInteger) return BitsOfIeee(s, Exact{WideOf(raw), 0}, bits);
  if (!RawFits(WideOf(raw), s.length, s.isSigned)) return ValueCheck::kOutsideRaw;
  *bits = BitsOfRaw(WideOf(raw), s);
  return ValueCheck::kFits;
}

// The way back from a physical value to bits. With factor 0.5 and offset -40, the value 10 gives
// raw 100, while 10.25 would need 100.5 and is not on the step. A raw value that is exact must
// still fit the signal's width and sign.
ValueCheck BitsOfPhysical(const DbcSignal& s, const Exact& value, uint64_t* bits) {
  if (s.type != SignalType::kInteger) return BitsOfIeee(s, value, bits);
  Wide raw{};
  switch (RawOf(value, s.factor, s.offset, &raw)) {
    case RawResult::kNotOnStep:
      return ValueCheck::kNotOnStep;
    case RawResult::kTooLarge:
      return ValueCheck::kOutsideRaw;
    case RawResult::kExact:
      break;
  }
  if (!RawFits(raw, s.length, s.isSigned)) return ValueCheck::kOutsideRaw;
  *bits = BitsOfRaw(raw, s);
  return ValueCheck::kFits;
}

}  // namespace kaprel
