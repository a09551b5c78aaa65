// The diagnostic servers of `diag` rules. A server listens on one net and request identifier; it
// reassembles the script's request (single frame, or first frame and consecutive frames under
// the flow control it sends), answers the first rule whose request bytes lead the message, and
// segments a long answer as the script's flow control allows. Every frame it sends is computed
// when the script's frame that causes it is heard, with the time it falls due, so the net's
// queue delivers it as it delivers the frames of `can ... reply`.
#include "diag.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "sample_key.h"
#include "sim.h"

namespace sim {

namespace {

constexpr size_t kMaxMessage = 4095;  // what a 12-bit first-frame length can announce
constexpr uint64_t kMaxRepeats = 1000;
constexpr uint8_t kSingleFrame = 0x0;
constexpr uint8_t kFirstFrame = 0x1;
constexpr uint8_t kConsecutiveFrame = 0x2;
constexpr uint8_t kFlowControl = 0x3;
constexpr uint8_t kContinueToSend = 0x0;
constexpr uint8_t kWait = 0x1;
constexpr uint8_t kOverflow = 0x2;

struct Rule {
  int net = 0;
  uint32_t requestId = 0;
  uint32_t responseId = 0;
  std::vector<uint8_t> request;
  std::vector<uint8_t> response;
  int64_t length = -1;  // the response's length when `length` sets it
  uint64_t delayMs = 0;
  uint64_t pendingCount = 0;
  uint64_t pendingIntervalMs = 0;
  uint8_t blockSize = 0;  // the flow control the bench sends for a segmented request
  uint8_t stMin = 0;
  uint64_t waits = 0;
  uint64_t waitIntervalMs = 100;
  int padding = -1;      // the byte that fills the bench's frames to 8, or none
  uint64_t dropCf = 0;   // which consecutive frame of the answer is left out (from 1), or none
  uint64_t badSnCf = 0;  // which one carries a wrong sequence number, or none
  bool noFlowControl = false;
  bool overflow = false;
  int guard = -1;  // the security level that must be unlocked for the rule to answer, or none
};

// A `security` rule: a level of security access that a server guards with the sample key.
struct Security {
  int net = 0;
  uint32_t requestId = 0;
  uint32_t responseId = 0;
  uint8_t level = 1;
  std::vector<uint8_t> seed;  // the fixed seed; empty: drawn, `randomLength` bytes
  size_t randomLength = 4;
  uint64_t randomState = 1;  // the bench's own source: the same draws on every run
  std::vector<uint8_t> variant;
  uint64_t attempts = 3;       // wrong keys before exceedNumberOfAttempts
  uint64_t lockoutMs = 10000;  // after it, requiredTimeDelayNotExpired until this has passed
  int padding = -1;
  size_t serverRule = 0;  // the rule that gives its answers' identifier and padding
  // What the server remembers.
  bool unlocked = false;
  std::vector<uint8_t> issued;  // the seed a key must answer; empty: none asked for
  uint64_t failed = 0;
  uint64_t lockedUntilMs = 0;
};

// The exchange under way with one request identifier of a net.
struct Session {
  int net = 0;
  uint32_t requestId = 0;
  uint64_t exchange = 0;  // which exchange the frames it sends belong to; 0 before the first
  // The script's segmented request being collected, under the flow control of `rxRule`.
  bool receiving = false;
  const Rule* rxRule = nullptr;
  std::vector<uint8_t> rx;
  size_t rxExpected = 0;
  uint8_t rxSn = 0;
  uint64_t rxClearMs = 0;  // consecutive frames before the bench's clear-to-send are early
  uint32_t rxInBlock = 0;
  // The bench's segmented answer, waiting for the script's flow control.
  bool sending = false;
  const Rule* txRule = nullptr;
  std::vector<uint8_t> txAnswer;
  size_t txOffset = 0;
  uint64_t txCfs = 0;
  uint64_t txNotBeforeMs = 0;  // a flow control before the script received the last frame is early
};

struct Servers {
  std::vector<Rule> rules;
  std::vector<Security> security;
  std::vector<Session> sessions;
  uint64_t lastExchange = 0;
};

bool IsNumber(const std::string& word) {
  char* end = nullptr;
  std::strtoll(word.c_str(), &end, 0);
  return !word.empty() && *end == '\0';
}

// The options after the bytes: keyword, how many numbers follow it (at least, at most), and what
// they set.
struct Option {
  const char* keyword;
  size_t least;
  size_t most;
  void (*apply)(Rule& rule, const int64_t* numbers, size_t count);
};

uint64_t Repeats(int64_t n) {
  return static_cast<uint64_t>(std::clamp<int64_t>(n, 0, kMaxRepeats));
}

// A time or an ordinal, which a scenario cannot make negative.
uint64_t NotNegative(int64_t n) {
  return static_cast<uint64_t>(std::max<int64_t>(n, 0));
}

constexpr Option kOptions[] = {
    {"length", 1, 1, [](Rule& r, const int64_t* n, size_t) { r.length = n[0]; }},
    {"delay", 1, 1, [](Rule& r, const int64_t* n, size_t) { r.delayMs = NotNegative(n[0]); }},
    {"pending", 2, 2,
     [](Rule& r, const int64_t* n, size_t) {
       r.pendingCount = Repeats(n[0]);
       r.pendingIntervalMs = NotNegative(n[1]);
     }},
    {"fc", 2, 2,
     [](Rule& r, const int64_t* n, size_t) {
       r.blockSize = static_cast<uint8_t>(n[0]);
       r.stMin = static_cast<uint8_t>(n[1]);
     }},
    {"fcwait", 1, 2,
     [](Rule& r, const int64_t* n, size_t count) {
       r.waits = Repeats(n[0]);
       if (count > 1) r.waitIntervalMs = NotNegative(n[1]);
     }},
    {"padding", 1, 1, [](Rule& r, const int64_t* n, size_t) { r.padding = n[0] & 0xFF; }},
    {"drop", 1, 1, [](Rule& r, const int64_t* n, size_t) { r.dropCf = NotNegative(n[0]); }},
    {"badsn", 1, 1, [](Rule& r, const int64_t* n, size_t) { r.badSnCf = NotNegative(n[0]); }},
    {"nofc", 0, 0, [](Rule& r, const int64_t*, size_t) { r.noFlowControl = true; }},
    {"overflow", 0, 0, [](Rule& r, const int64_t*, size_t) { r.overflow = true; }},
    {"guard", 1, 1, [](Rule& r, const int64_t* n, size_t) { r.guard = static_cast<int>(n[0]); }},
};

// diag <net> <request-id> <response-id> request <byte>... response <byte>... [options]
// A rule the bench cannot read is left out, with one line on standard error.
bool ReadRule(const Words& w, Rule* rule) {
  if (w.size() < 4 || !IsNumber(w[1]) || !IsNumber(w[2]) || !IsNumber(w[3])) return false;
  rule->net = static_cast<int>(Number(w[1]));
  rule->requestId = static_cast<uint32_t>(Number(w[2]));
  rule->responseId = static_cast<uint32_t>(Number(w[3]));
  std::vector<uint8_t>* bytes = nullptr;
  bool haveRequest = false;
  bool haveResponse = false;
  for (size_t i = 4; i < w.size();) {
    const std::string& word = w[i++];
    if (word == "request" || word == "response") {
      haveRequest = haveRequest || word == "request";
      haveResponse = haveResponse || word == "response";
      bytes = word == "request" ? &rule->request : &rule->response;
      continue;
    }
    if (IsNumber(word) && bytes != nullptr) {
      if (bytes->size() < kMaxMessage) bytes->push_back(static_cast<uint8_t>(Number(word)));
      continue;
    }
    const Option* option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                        [&](const Option& o) { return word == o.keyword; });
    if (option == std::end(kOptions)) return false;
    int64_t numbers[2] = {};
    size_t count = 0;
    while (count < option->most && i < w.size() && IsNumber(w[i]))
      numbers[count++] = Number(w[i++]);
    if (count < option->least) return false;
    option->apply(*rule, numbers, count);
    bytes = nullptr;
  }
  if (!haveRequest || !haveResponse) return false;
  if (rule->length >= 0) {
    const size_t length = std::min<size_t>(static_cast<size_t>(rule->length), kMaxMessage);
    const size_t given = rule->response.size();
    rule->response.resize(length);
    for (size_t i = given; i < length; ++i)
      rule->response[i] = static_cast<uint8_t>(i);
  }
  return !rule->response.empty();
}

// security <net> <request-id> <response-id> level <l> [seed <byte>...] [random <n> [<start>]]
//   [variant <byte>...] [attempts <n>] [lockout <ms>] [padding <byte>]
bool ReadSecurity(const Words& w, Security* rule) {
  if (w.size() < 4 || !IsNumber(w[1]) || !IsNumber(w[2]) || !IsNumber(w[3])) return false;
  rule->net = static_cast<int>(Number(w[1]));
  rule->requestId = static_cast<uint32_t>(Number(w[2]));
  rule->responseId = static_cast<uint32_t>(Number(w[3]));
  std::vector<uint8_t>* bytes = nullptr;
  for (size_t i = 4; i < w.size();) {
    const std::string& word = w[i++];
    if (IsNumber(word) && bytes != nullptr) {
      if (bytes->size() < kMaxMessage - 2) bytes->push_back(static_cast<uint8_t>(Number(word)));
      continue;
    }
    bytes = nullptr;
    if (word == "seed" || word == "variant") {
      bytes = word == "seed" ? &rule->seed : &rule->variant;
      continue;
    }
    if (i >= w.size() || !IsNumber(w[i])) return false;
    const int64_t n = Number(w[i++]);
    if (word == "level" && n >= 1 && n <= 0x7D && n % 2 == 1) {
      rule->level = static_cast<uint8_t>(n);
    } else if (word == "random" && n >= 1 && n <= 64) {
      rule->randomLength = static_cast<size_t>(n);
      if (i < w.size() && IsNumber(w[i])) rule->randomState = static_cast<uint64_t>(Number(w[i++]));
    } else if (word == "attempts") {
      rule->attempts = std::max<uint64_t>(1, NotNegative(n));
    } else if (word == "lockout") {
      rule->lockoutMs = NotNegative(n);
    } else if (word == "padding") {
      rule->padding = static_cast<int>(n & 0xFF);
    } else {
      return false;
    }
  }
  if (rule->randomState == 0) rule->randomState = 1;
  return true;
}

Servers& TheServers() {
  static Servers servers = [] {
    Servers s;
    for (const Words& w : ScenarioLines("diag")) {
      Rule rule;
      if (ReadRule(w, &rule)) {
        s.rules.push_back(rule);
      } else {
        NotUnderstood("diag", w);
      }
    }
    for (const Words& w : ScenarioLines("security")) {
      Security rule;
      if (!ReadSecurity(w, &rule)) {
        NotUnderstood("security", w);
        continue;
      }
      // A server for its identifier, with its answers' identifier and padding: a session then
      // listens there even without a diag rule.
      Rule server;
      server.net = rule.net;
      server.requestId = rule.requestId;
      server.responseId = rule.responseId;
      server.padding = rule.padding;
      // Its answers are computed (SecurityAnswer); the rule gives their identifier, padding and
      // timing, and its request the flow control of a segmented seed request.
      server.request = {0x27, rule.level};
      rule.serverRule = s.rules.size();
      s.rules.push_back(server);
      s.security.push_back(rule);
    }
    for (const Rule& rule : s.rules) {
      const bool known = std::any_of(s.sessions.begin(), s.sessions.end(), [&](const Session& x) {
        return x.net == rule.net && x.requestId == rule.requestId;
      });
      if (!known) {
        Session session;
        session.net = rule.net;
        session.requestId = rule.requestId;
        s.sessions.push_back(session);
      }
    }
    return s;
  }();
  return servers;
}

// The first rule of the session whose request bytes lead `message`; with `partial`, the message
// is only the start of the request, and a rule agreeing as far as it goes is taken.
const Rule* RuleFor(const Session& s, const uint8_t* message, size_t count, bool partial) {
  for (const Rule& r : TheServers().rules) {
    if (r.net != s.net || r.requestId != s.requestId) continue;
    const size_t compared = partial ? std::min(count, r.request.size()) : r.request.size();
    if (compared > count) continue;
    if (std::equal(r.request.begin(), r.request.begin() + static_cast<std::ptrdiff_t>(compared),
                   message)) {
      return &r;
    }
  }
  return nullptr;
}

void Put(const Session& s, const Rule& rule, uint64_t dueMs, const uint8_t* bytes, size_t count,
         std::vector<TimedFrame>* out) {
  TimedFrame t{dueMs, CanFrame{}, static_cast<uint32_t>(count), s.exchange};
  t.frame.id = rule.responseId;
  std::copy(bytes, bytes + count, t.frame.data);
  if (rule.padding >= 0) {
    std::fill(t.frame.data + count, t.frame.data + 8, static_cast<uint8_t>(rule.padding));
    t.length = 8;
  }
  out->push_back(t);
}

void PutFlowControl(const Session& s, const Rule& rule, uint64_t dueMs, uint8_t status,
                    std::vector<TimedFrame>* out) {
  const uint8_t fc[3] = {static_cast<uint8_t>(kFlowControl << 4 | status),
                         status == kContinueToSend ? rule.blockSize : uint8_t{0},
                         status == kContinueToSend ? rule.stMin : uint8_t{0}};
  Put(s, rule, dueMs, fc, 3, out);
}

constexpr uint8_t kSecurityAccess = 0x27;
constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kRequestSequenceError = 0x24;
constexpr uint8_t kSecurityAccessDenied = 0x33;
constexpr uint8_t kInvalidKey = 0x35;
constexpr uint8_t kExceedNumberOfAttempts = 0x36;
constexpr uint8_t kRequiredTimeDelayNotExpired = 0x37;

// The security rule of the session whose seed request ("27 <level>") or key ("27 <level+1> ...")
// the message is.
Security* SecurityFor(const Session& s, const uint8_t* message, size_t count) {
  if (count < 2 || message[0] != kSecurityAccess) return nullptr;
  for (Security& sec : TheServers().security) {
    if (sec.net != s.net || sec.requestId != s.requestId) continue;
    if (message[1] == sec.level || message[1] == sec.level + 1) return &sec;
  }
  return nullptr;
}

bool Unlocked(const Session& s, int level) {
  for (const Security& sec : TheServers().security) {
    if (sec.net == s.net && sec.requestId == s.requestId && sec.level == level) {
      return sec.unlocked;
    }
  }
  return false;
}

std::vector<uint8_t> Negative(uint8_t service, uint8_t code) {
  return {0x7F, service, code};
}

std::vector<uint8_t> DrawSeed(Security& sec) {
  if (!sec.seed.empty()) return sec.seed;
  std::vector<uint8_t> seed(sec.randomLength);
  for (uint8_t& byte : seed) {
    // xorshift64: the bench's own numbers, the same on every run of a scenario.
    sec.randomState ^= sec.randomState << 13;
    sec.randomState ^= sec.randomState >> 7;
    sec.randomState ^= sec.randomState << 17;
    byte = static_cast<uint8_t>(sec.randomState >> 24);
  }
  return seed;
}

// A seed (zeros once unlocked), or the key judged against the sample key of the seed issued.
std::vector<uint8_t> SecurityAnswer(Security& sec, const uint8_t* message, size_t count,
                                    uint64_t atMs) {
  const uint8_t sub = message[1];
  if (sub == sec.level) {
    if (atMs < sec.lockedUntilMs) return Negative(kSecurityAccess, kRequiredTimeDelayNotExpired);
    std::vector<uint8_t> answer = {kSecurityAccess + kPositive, sub};
    const std::vector<uint8_t> seed = DrawSeed(sec);
    sec.issued = sec.unlocked ? std::vector<uint8_t>() : seed;
    for (uint8_t byte : seed)
      answer.push_back(sec.unlocked ? 0 : byte);
    return answer;
  }
  if (sec.issued.empty()) return Negative(kSecurityAccess, kRequestSequenceError);
  std::vector<uint8_t> expected(sec.issued.size());
  SimSampleKey(sec.issued.data(), static_cast<int32_t>(sec.issued.size()), sec.level,
               sec.variant.data(), static_cast<int32_t>(sec.variant.size()), expected.data());
  sec.issued.clear();
  if (count - 2 == expected.size() && std::equal(expected.begin(), expected.end(), message + 2)) {
    sec.unlocked = true;
    sec.failed = 0;
    return {kSecurityAccess + kPositive, sub};
  }
  if (++sec.failed < sec.attempts) return Negative(kSecurityAccess, kInvalidKey);
  sec.failed = 0;
  sec.lockedUntilMs = atMs + sec.lockoutMs;
  return Negative(kSecurityAccess, kExceedNumberOfAttempts);
}

// The pending replies, then the answer's single or first frame.
void Answer(Session& s, const uint8_t* message, size_t count, uint64_t atMs,
            std::vector<TimedFrame>* out) {
  const Rule* rule = nullptr;
  std::vector<uint8_t> answer;
  if (Security* sec = SecurityFor(s, message, count)) {
    rule = &TheServers().rules[sec->serverRule];
    answer = SecurityAnswer(*sec, message, count, atMs);
  } else {
    rule = RuleFor(s, message, count, false);
    if (rule == nullptr) return;
    const bool denied = rule->guard >= 0 && !Unlocked(s, rule->guard);
    answer = denied ? Negative(message[0], kSecurityAccessDenied) : rule->response;
  }
  uint64_t t = atMs + rule->delayMs;
  for (uint64_t i = 0; i < rule->pendingCount; ++i, t += rule->pendingIntervalMs) {
    const uint8_t pending[4] = {0x03, 0x7F, message[0], 0x78};
    Put(s, *rule, t, pending, 4, out);
  }
  uint8_t first[8];
  if (answer.size() <= 7) {
    first[0] = static_cast<uint8_t>(answer.size());
    std::copy(answer.begin(), answer.end(), first + 1);
    Put(s, *rule, t, first, 1 + answer.size(), out);
    return;
  }
  first[0] = static_cast<uint8_t>(kFirstFrame << 4 | answer.size() >> 8);
  first[1] = static_cast<uint8_t>(answer.size());
  std::copy(answer.begin(), answer.begin() + 6, first + 2);
  Put(s, *rule, t, first, 8, out);
  s.sending = true;
  s.txRule = rule;
  s.txAnswer = answer;
  s.txOffset = 6;
  s.txCfs = 0;
  s.txNotBeforeMs = t;
}

// STmin in whole milliseconds of the bench's clock: the 100-900 us values round up to 1 ms, and
// reserved values mean the longest, 127 ms.
uint64_t StMinMs(uint8_t stMin) {
  if (stMin <= 0x7F) return stMin;
  if (stMin >= 0xF1 && stMin <= 0xF9) return 1;
  return 0x7F;
}

// A new request ends the exchange under way: what is left of the request it collects and of the
// answer it sends, and, through `hearing`, its frames due later, a pending reply or an answer
// that a delay still holds back among them. The frames from here on belong to a new exchange.
void BeginExchange(Session& s, Hearing* hearing) {
  if (s.exchange != 0) hearing->ended.push_back(s.exchange);
  s.exchange = ++TheServers().lastExchange;
  s.receiving = false;
  s.sending = false;
}

// A tester present that wants no answer (3E 80) keeps a session open beside the requests: it
// neither ends the exchange under way nor gets an answer.
bool KeepsSessionOpen(const CanFrame& f, uint32_t count) {
  return count == 2 && f.data[1] == 0x3E && f.data[2] == 0x80;
}

void HearSingle(Session& s, uint64_t atMs, const CanFrame& f, uint32_t length, Hearing* hearing) {
  const uint32_t count = f.data[0] & 0x0F;
  if (count == 0 || count > length - 1 || KeepsSessionOpen(f, count)) return;
  BeginExchange(s, hearing);
  Answer(s, f.data + 1, count, atMs, &hearing->frames);
}

void HearFirst(Session& s, uint64_t atMs, const CanFrame& f, uint32_t length, Hearing* hearing) {
  const size_t announced = static_cast<size_t>(f.data[0] & 0x0F) << 8 | f.data[1];
  if (length < 8 || announced < 8) return;
  BeginExchange(s, hearing);
  std::vector<TimedFrame>* out = &hearing->frames;
  const Rule* rule = RuleFor(s, f.data + 2, 6, true);
  if (rule == nullptr) rule = RuleFor(s, f.data, 0, true);  // the session's first rule
  if (rule == nullptr || rule->noFlowControl) return;
  if (rule->overflow) {
    PutFlowControl(s, *rule, atMs, kOverflow, out);
    return;
  }
  uint64_t t = atMs;
  for (uint64_t i = 0; i < rule->waits; ++i, t += rule->waitIntervalMs)
    PutFlowControl(s, *rule, t, kWait, out);
  PutFlowControl(s, *rule, t, kContinueToSend, out);
  s.receiving = true;
  s.rxRule = rule;
  s.rx.assign(f.data + 2, f.data + 8);
  s.rxExpected = announced;
  s.rxSn = 1;
  s.rxClearMs = t;
  s.rxInBlock = 0;
}

void HearConsecutive(Session& s, uint64_t atMs, const CanFrame& f, uint32_t length,
                     Hearing* hearing) {
  std::vector<TimedFrame>* out = &hearing->frames;
  if (!s.receiving || atMs < s.rxClearMs) return;
  if ((f.data[0] & 0x0F) != s.rxSn) {
    s.receiving = false;  // a lost frame: the request is incomplete
    return;
  }
  const size_t needed = std::min<size_t>(7, s.rxExpected - s.rx.size());
  if (length - 1 < needed) return;
  s.rx.insert(s.rx.end(), f.data + 1, f.data + 1 + needed);
  s.rxSn = (s.rxSn + 1) & 0x0F;
  if (s.rx.size() == s.rxExpected) {
    s.receiving = false;
    Answer(s, s.rx.data(), s.rx.size(), atMs, out);
    return;
  }
  if (s.rxRule->blockSize != 0 && ++s.rxInBlock == s.rxRule->blockSize) {
    PutFlowControl(s, *s.rxRule, atMs, kContinueToSend, out);
    s.rxInBlock = 0;
    s.rxClearMs = atMs;
  }
}

// The script's flow control for the bench's answer: a block of consecutive frames (all that
// remain when its block size is 0), STmin apart, the first at once.
void HearFlowControl(Session& s, uint64_t atMs, const CanFrame& f, uint32_t length,
                     Hearing* hearing) {
  std::vector<TimedFrame>* out = &hearing->frames;
  if (!s.sending || length < 3 || atMs < s.txNotBeforeMs) return;
  const uint8_t status = f.data[0] & 0x0F;
  if (status == kWait) return;
  if (status != kContinueToSend) {
    s.sending = false;  // overflow, or a status no sender knows: the answer ends
    return;
  }
  const Rule& rule = *s.txRule;
  const std::vector<uint8_t>& answer = s.txAnswer;
  const uint8_t blockSize = f.data[1];
  const uint64_t gapMs = StMinMs(f.data[2]);
  uint64_t t = atMs;
  for (uint32_t inBlock = 0; s.txOffset < answer.size() && (blockSize == 0 || inBlock < blockSize);
       ++inBlock, t += gapMs) {
    ++s.txCfs;
    const size_t count = std::min<size_t>(7, answer.size() - s.txOffset);
    uint8_t cf[8];
    const uint64_t sn = s.txCfs + (s.txCfs == rule.badSnCf ? 1 : 0);
    cf[0] = static_cast<uint8_t>(kConsecutiveFrame << 4 | (sn & 0x0F));
    std::copy(answer.begin() + static_cast<std::ptrdiff_t>(s.txOffset),
              answer.begin() + static_cast<std::ptrdiff_t>(s.txOffset + count), cf + 1);
    if (s.txCfs != rule.dropCf) Put(s, rule, t, cf, 1 + count, out);
    s.txOffset += count;
    s.txNotBeforeMs = t;
  }
  if (s.txOffset == answer.size()) s.sending = false;
}

using FrameHandler = void (*)(Session&, uint64_t, const CanFrame&, uint32_t, Hearing*);
// By the frame type in the high nibble of the first byte; other types are not for a server.
constexpr FrameHandler kHandlers[] = {HearSingle, HearFirst, HearConsecutive, HearFlowControl};
static_assert(kSingleFrame == 0 && kFirstFrame == 1 && kConsecutiveFrame == 2 && kFlowControl == 3,
              "the handlers stand at their frame type");

}  // namespace

void DiagHear(int net, uint64_t atMs, const CanFrame& frame, uint32_t length, Hearing* hearing) {
  if (length == 0 || length > 8) return;
  const size_t type = frame.data[0] >> 4;
  if (type >= std::size(kHandlers)) return;
  for (Session& s : TheServers().sessions) {
    if (s.net == net && s.requestId == frame.id) kHandlers[type](s, atMs, frame, length, hearing);
  }
}

void DiagReset(int net) {
  for (Session& s : TheServers().sessions) {
    if (s.net != net) continue;
    s.receiving = false;
    s.sending = false;
  }
}

}  // namespace sim
