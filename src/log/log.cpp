/*
 * Builds log lines in fixed-size buffers and puts each into the file with a single write under the
 * output lock. Verdict and comment lines take one time stamp, form the text version, echo it, and
 * then write either that version or an HTML one with the caller's text escaped. The echo comes
 * first, so console and mirror get a line even when the file write fails. LogFooter closes the
 * file and so must be the last call on a log.
 */
#include "log/log.h"

#include <cstdio>

#include "base/text.h"

namespace kaprel {

namespace {

// Wide enough for the longest line: a 255-character LOG text with every character escaped.
using LineBuffer = TextBuffer<2048>;
using Stamp = TextBuffer<16>;

// "%02d" for the parts of a time, which every line carries.
void AppendTwoDigits(Stamp& stamp, int value) {
  // Only 0 to 99 fit the two-character path, where 7 becomes "07"; other values need a sign or
  // more digits and go through the formatter.
  if (value < 0 || value > 99) {
    stamp.Appendf("%02d", value);
    return;
  }
  const char digits[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
  stamp.Append(std::string_view(digits, 2));
}

Stamp TimeStamp() {
  platform::UtcTime now = platform::NowUtc();
  Stamp stamp;
  AppendTwoDigits(stamp, now.hour);
  stamp.Append(":");
  AppendTwoDigits(stamp, now.minute);
  stamp.Append(":");
  AppendTwoDigits(stamp, now.second);
  return stamp;
}

// Text placed into an HTML line must show as written and never become markup.
void AppendHtmlEscaped(LineBuffer& line, std::string_view text) {
  // Working by single bytes keeps UTF-8 intact, since no byte of a multi-byte character equals one
  // of these three. Quotes pass unchanged: the text lands between tags, not inside an attribute.
  for (char c : text) {
    switch (c) {
      case '&':
        line.Append("&amp;");
        break;
      case '<':
        line.Append("&lt;");
        break;
      case '>':
        line.Append("&gt;");
        break;
      default:
        line.Append(std::string_view(&c, 1));
    }
  }
}

void AppendText(LineBuffer& line, std::string_view text, bool html) {
  if (html) {
    AppendHtmlEscaped(line, text);
  } else {
    line.Append(text);
  }
}

// The named guard keeps the lock until the write has returned. LogFooter already holds the lock
// when it gets here, so one thread must be able to take it twice.
bool WriteHeld(LogFile& log, const LineBuffer& line, int* error) {
  const auto held = HoldOutput(log.lock);
  return platform::WriteFile(log.file, line.data, line.length, error);
}

bool WriteLine(LogFile& log, const LineBuffer& line) {
  int error = 0;
  if (WriteHeld(log, line, &error)) return true;
  platform::ConsoleWrite("FATAL ERROR:: FAILED TO WRITE LOG!!!\n");
  return false;
}

// Gets the text form even when the file is HTML.
void Echo(const LogFile& log, const LineBuffer& textForm) {
  if (log.verbose) platform::ConsoleWrite(textForm.view());
  if (log.mirror != nullptr) log.mirror(log.mirrorContext, textForm.view());
}

// The values index kVerdictForms, so both must keep the same order.
enum class Verdict { kFail, kSuccess, kNotify };

// How each verdict line starts (time stamp, row, mnemonic) and ends, in text and in HTML.
struct VerdictForm {
  const char* textHead;
  const char* textTail;
  const char* htmlHead;
  const char* htmlTail;
};

// Each head is a format string that takes stamp, row and mnemonic in this order; a new head must
// use the same three arguments. The tails are appended as they are.
constexpr VerdictForm kVerdictForms[] = {
    {"%s:[#%d] FAIL: Instruction %s. ", ".\n",
     "<FONT COLOR=RED>%s:[#%d] <B>FAIL:</B> Instruction %s. ", ".</FONT><BR>\n"},
    {"%s:[#%d] SUCCESS: Instruction %s. ", "\n",
     "<FONT COLOR=DARKGREEN><B>%s:[#%d] SUCCESS:</B> Instruction %s. ", "</FONT><BR>\n"},
    {"%s:[#%d] fail notify (timeout): instruction %s. ", "\n",
     "<FONT COLOR=PURPLE>%s:[#%d] <B>notify (timeout):</B> instruction %s. ", "</FONT><BR>\n"},
};

// The caller's text is appended rather than formatted, so a "%" in it is harmless to the line.
void FormatVerdict(LineBuffer& line, Verdict verdict, const Stamp& stamp, const LineOrigin& origin,
                   std::string_view text, bool html) {
  const VerdictForm& form = kVerdictForms[static_cast<int>(verdict)];
  line.Appendf(html ? form.htmlHead : form.textHead, stamp.c_str(), origin.row, origin.mnemonic);
  AppendText(line, text, html);
  line.Append(html ? form.htmlTail : form.textTail);
}

bool LogVerdict(LogFile& log, Verdict verdict, const LineOrigin& origin, std::string_view text) {
  // Taken once, so that the echoed line and the HTML line show the same second.
  const Stamp stamp = TimeStamp();
  LineBuffer textForm;
  FormatVerdict(textForm, verdict, stamp, origin, text, false);
  Echo(log, textForm);
  if (!log.html) return WriteLine(log, textForm);
  LineBuffer htmlForm;
  FormatVerdict(htmlForm, verdict, stamp, origin, text, true);
  return WriteLine(log, htmlForm);
}

}  // namespace

bool LogHeader(LogFile& log) {
  platform::UtcTime now = platform::NowUtc();
  LineBuffer textForm;
  textForm.Appendf("Kaprel Log %02d/%02d/%02d %02d:%02d\n--------------------------------\n\n",
                   now.year, now.month, now.day, now.hour, now.minute);
  Echo(log, textForm);
  LineBuffer line;
  if (log.html) {
    line.Appendf("<HTML>\n <I>Kaprel Log %02d/%02d/%02d %02d:%02d</I><BR>\n<HR>\n<BR>\n", now.year,
                 now.month, now.day, now.hour, now.minute);
  } else {
    line = textForm;
  }
  int error = 0;
  // Calls WriteHeld directly because WriteLine drops the error code, which is printed below.
  if (WriteHeld(log, line, &error)) return true;
  platform::ConsoleWrite("FATAL ERROR:: FAILED TO WRITE LOG!!!\n");
  char message[64];
  int n = std::snprintf(message, sizeof message, "WriteFileA failed with error:%d\n", error);
  platform::ConsoleWrite(std::string_view(message, Clamp(n, sizeof message)));
  return false;
}

bool LogFail(LogFile& log, const LineOrigin& origin, std::string_view text) {
  return LogVerdict(log, Verdict::kFail, origin, text);
}

bool LogSuccess(LogFile& log, const LineOrigin& origin, std::string_view text) {
  return LogVerdict(log, Verdict::kSuccess, origin, text);
}

bool LogNotify(LogFile& log, const LineOrigin& origin, std::string_view text) {
  return LogVerdict(log, Verdict::kNotify, origin, text);
}

bool LogComment(LogFile& log, std::string_view label, std::string_view text) {
  // The one-element span views the parameter, which lives until the call returns.
  return LogComment(log, label, std::span<const std::string_view>(&text, 1));
}

// Pieces can be escaped one by one because escaping looks at single characters. The pieces "x="
// and "5" under COMMENT give "12:00:07:##[COMMENT] x=5.##" in text form.
bool LogComment(LogFile& log, std::string_view label, std::span<const std::string_view> text) {
  const Stamp stamp = TimeStamp();
  LineBuffer textForm;
  textForm.Append(stamp.view());
  textForm.Append(":##[");
  textForm.Append(label);
  textForm.Append("] ");
  for (std::string_view piece : text)
    textForm.Append(piece);
  textForm.Append(".##\n");
  Echo(log, textForm);
  if (!log.html) return WriteLine(log, textForm);
  LineBuffer line;
  line.Append("<FONT COLOR=BLACK><I><B>");
  line.Append(stamp.view());
  line.Append(":[");
  AppendHtmlEscaped(line, label);
  line.Append("]</B> ");
  for (std::string_view piece : text)
    AppendHtmlEscaped(line, piece);
  line.Append(".</I></FONT><BR>\n");
  return WriteLine(log, line);
}

bool LogFooter(LogFile& log) {
  LineBuffer line;
  line.Append(log.html ? "<BR><I>End Of Log</I><HR></HTML>\n" : "\nEnd Of Log\n");
  if (log.verbose) platform::ConsoleWrite("\n--------------------------------\nEnd Of Log\n");
  // Held across both the write and the close, so that no other holder of the lock can write
  // between them.
  const auto held = HoldOutput(log.lock);
  if (!WriteLine(log, line)) return false;
  platform::CloseFile(log.file);
  return true;
}

}  // namespace kaprel
