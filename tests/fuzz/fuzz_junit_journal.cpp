// Arbitrary bytes as a report's journal, finished as -junit-finish does: either it is refused and
// no report is written, or the report is a document an XML parser reads.
#include <libxml/parser.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "report/junit.h"
#include "temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kaprel::testing::TempDir dir;
  const std::string report = (dir.path() / "r.xml").string();
  std::filesystem::remove(report);
  std::ofstream(report + ".partial", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::string reason;
  const bool written = kaprel::JUnitFinishJournal(report + ".partial", &reason);
  if (written != std::filesystem::exists(report)) __builtin_trap();
  if (!written) return 0;
  std::stringstream text;
  text << std::ifstream(report, std::ios::binary).rdbuf();
  const std::string xml = text.str();
  xmlDocPtr document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "r.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr) __builtin_trap();
  xmlFreeDoc(document);
  return 0;
}
