#include "trace/can_trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace kaprel {

namespace {

constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr uint32_t kExtendedIdMask = 0x1FFFFFFF;  // the bits an extended frame carries
constexpr size_t kMaxFrameBytes = 8;

// The interface for `net` in "1=vcan0,2=can1", the first item whose number (as atoi reads what
// stands before "=") is the net's, as the back-end reads the variable.
std::optional<std::string_view> FromNetsVariable(int32_t net, std::string_view text) {
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const size_t equals = item.find('=');
    if (equals != std::string_view::npos &&
        std::atoi(std::string(item.substr(0, equals)).c_str()) == net) {
      return item.substr(equals + 1);
    }
    if (comma == std::string_view::npos) return std::nullopt;
    text.remove_prefix(comma + 1);
  }
}

constexpr std::string_view kBenchBlanks = " \t\r";

// The first three words of a bench file line, up to a word that begins with "#".
size_t LeadingWords(std::string_view line, std::array<std::string_view, 3>& words) {
  size_t count = 0;
  while (count < words.size()) {
    const size_t start = line.find_first_not_of(kBenchBlanks);
    if (start == std::string_view::npos || line[start] == '#') break;
    line.remove_prefix(start);
    const size_t end = line.find_first_of(kBenchBlanks);
    words[count++] = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return count;
}

// The interface of the bench file's line "can CAN<net> <interface>".
std::optional<std::string_view> FromBenchFile(int32_t net, std::string_view text) {
  const std::string name = "CAN" + std::to_string(net);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::array<std::string_view, 3> words;
    if (LeadingWords(text.substr(0, end), words) == 3 && words[0] == "can" &&
        EqualsIgnoringCase(words[1], name)) {
      return words[2];
    }
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return std::nullopt;
}

// The whole bench file KAPREL_BENCH names; empty without one. A file that cannot be read names
// nothing here: the back-end says what is wrong with it.
std::string BenchFileText() {
  const std::string path = platform::EnvironmentValue("KAPREL_BENCH");
  if (path.empty()) return "";
  int error = 0;
  platform::File file = platform::OpenForReading(path.c_str(), &error);
  if (!file.valid()) return "";
  std::string text;
  char chunk[4096];
  for (long got; (got = platform::ReadFile(file, chunk, sizeof chunk, &error)) > 0;)
    text.append(chunk, static_cast<size_t>(got));
  platform::CloseFile(file);
  return text;
}

std::string_view InterfaceOfHandle(const CanTrace& trace, int32_t handle) {
  for (size_t net = 0; net < trace.handles.size(); ++net) {
    if (handle >= 1 && trace.handles[net] == handle) return trace.interfaces[net].data();
  }
  return "unknown";  // no open returned it: the library answered a handle Kaprel never had
}

}  // namespace

std::string CanInterfaceName(int32_t net, std::string_view netsVariable,
                             std::string_view benchText) {
  if (auto name = FromNetsVariable(net, netsVariable)) return std::string(*name);
  if (auto name = FromBenchFile(net, benchText)) return std::string(*name);
  return "can" + std::to_string(net - 1);
}

CanTraceLine FormatCanTraceLine(uint64_t unixUs, std::string_view interface, const CanFrame& frame,
                                uint32_t length, CanDirection direction) {
  CanTraceLine line;
  line.Appendf("(%" PRIu64 ".%06" PRIu64 ") ", unixUs / 1000000u, unixUs % 1000000u);
  line.Append(interface);
  if (frame.id > kMaxStandardId) {
    line.Appendf(" %08" PRIX32 "#", frame.id & kExtendedIdMask);
  } else {
    line.Appendf(" %03" PRIX32 "#", frame.id);
  }
  const size_t count = length < kMaxFrameBytes ? length : kMaxFrameBytes;
  for (size_t i = 0; i < count; ++i)
    line.Appendf("%02X", frame.data[i]);
  line.Appendf(" %c\n", static_cast<char>(direction));
  return line;
}

bool OpenCanTrace(CanTrace& trace, const char* path, std::string* reason) {
  int error = 0;
  trace.file = platform::CreateForWriting(path, &error);
  if (!trace.file.valid()) {
    *reason = platform::ErrorText(error);
    return false;
  }
  const std::string nets = platform::EnvironmentValue("KAPREL_SOCKETCAN_NETS");
  const std::string bench = BenchFileText();
  for (int32_t net = 0; net < kCanNets; ++net) {
    const std::string name = CanInterfaceName(net, nets, bench);
    auto& field = trace.interfaces[static_cast<size_t>(net)];
    std::snprintf(field.data(), field.size(), "%s", name.c_str());
  }
  return true;
}

void CloseCanTrace(CanTrace& trace) {
  platform::CloseFile(trace.file);
}

void NoteCanOpen(CanTrace& trace, int32_t net, int32_t handle) {
  if (net < 0 || net >= kCanNets || handle < 1) return;
  // A handle a library gives again belongs to the net that opened it last.
  for (int32_t& other : trace.handles) {
    if (other == handle) other = 0;
  }
  trace.handles[static_cast<size_t>(net)] = handle;
}

void RecordCanFrame(CanTrace& trace, int32_t handle, const CanFrame& frame, uint32_t length,
                    CanDirection direction) {
  if (trace.writeError != 0) return;
  const CanTraceLine line = FormatCanTraceLine(
      platform::UnixTimeUs(), InterfaceOfHandle(trace, handle), frame, length, direction);
  int error = 0;
  if (!platform::WriteFile(trace.file, line.data, line.length, &error)) trace.writeError = error;
}

}  // namespace kaprel
