/* A diagnostic server for the guest tests, on the kernel's own ISO-TP socket: the kernel does the
 * transport (its flow control, padding and padding checks), this program only answers requests.
 *
 *   uds_responder [options] <interface> <request id> <response id>
 *     -a <request>=<response>[/<length>][@<ms>]
 *                           answer a request that begins with <request> (hex bytes, no spaces)
 *                           with <response>, filled up to <length> bytes with the byte of each
 *                           position (0xff & position), <ms> after the request (default at once);
 *                           without any -a, nothing answers
 *     -w <count>:<ms>       before each -a answer, <count> "7F <sid> 78" replies, <ms> apart, and
 *                           <ms> before the answer (after its own delay)
 *     -s                    store what a WriteDataByIdentifier (2E <id> <data>) writes, answering
 *                           6E <id>, and answer a ReadDataByIdentifier (22 <id>) of a stored
 *                           identifier with 62 <id> <data>; before any -a
 *     -b <bs> -m <stmin>    the flow control it sends while receiving (block size; STmin as the
 *                           byte on the wire, e.g. 5 for 5 ms, 0xf3 for 300 us)
 *     -p <byte>             pad every frame it sends to 8 bytes with <byte>, and expect <byte>
 *                           as the padding of what it receives
 *     -c l|c|a              let the kernel check the padding of what it receives: length, content
 *                           or both (without -p, a frame must not be padded at all); frames that
 *                           fail are dropped by the kernel, so the request goes unanswered
 *     -t <us>               the least time between the frames it sends when the receiver asks for
 *                           no STmin (the kernel's default is 50 us; 0 sends back to back)
 *     -n <count>            exit after <count> requests (default: run until killed)
 *     -k <level>[:<variant>]
 *                           serve security access at the odd <level>: "27 <level>" gets a fresh
 *                           4-byte seed (zeros once unlocked), "27 <level+1> <key>" is accepted
 *                           when the key is the bench's sample key of that seed for <variant>
 *                           (hex bytes; none by default), invalidKey (7F 27 35) otherwise, and
 *                           requestSequenceError (7F 27 24) without a seed asked for
 *     -g <request>          deny a request that begins with <request> (hex bytes) with
 *                           securityAccessDenied (7F <sid> 33) until the -k level is unlocked
 *     -r <file>             write each request to <file> as it arrives, a line each: the kernel's
 *                           receive time stamp in seconds and the request's bytes in hex
 *
 * A tester present is always served at once: 3E 00 gets 7E 00, and 3E 80 (no answer wanted) none.
 * Requests that come while an answer is delayed are served meanwhile, the tester present among
 * them, as a controller keeps its session alive while it works on a request; the delayed answer
 * still comes.
 *
 * Identifiers above 0x7FF are extended, as Kaprel's back-end decides. Each request and what
 * became of it goes to standard error, for the console of a failed test. */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <linux/can.h>
#include <linux/can/isotp.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "sample_key.h"

#define MAX_ANSWERS 16
#define MAX_REQUEST 16
#define MAX_RESPONSE 64
#define MAX_MESSAGE 4095
#define MAX_STORED 8
#define MAX_DUE 64
#define SEED_LENGTH 4

struct answer {
  unsigned char request[MAX_REQUEST];
  int requestLength;
  unsigned char response[MAX_RESPONSE];
  int responseLength;
  int totalLength; /* the response's bytes, then filler up to this */
  int delayMs;
};

/* What a WriteDataByIdentifier stored under its identifier. */
struct stored {
  unsigned char id[2];
  unsigned char data[MAX_MESSAGE];
  int length;
};

/* A message to send when its time comes: a response pending reply to `sid`, or an answer. */
struct due {
  long long atMs;
  const struct answer* answer; /* NULL: the pending reply */
  unsigned char sid;
};

struct options {
  const char* interface;
  unsigned requestId, responseId;
  struct answer answers[MAX_ANSWERS];
  int answerCount;
  int pendingCount, pendingMs;
  struct can_isotp_fc_options flowControl;
  int padding; /* -1: none */
  unsigned checks;
  long requests;   /* 0: no limit */
  long frameGapUs; /* -1: the kernel's default */
  int store;
  int level; /* the security access level served; 0: none */
  unsigned char variant[MAX_REQUEST];
  int variantLength;
  unsigned char guarded[MAX_REQUEST];
  int guardedLength;  /* 0: nothing guarded */
  const char* record; /* where each request is written as it arrives; NULL: nowhere */
};

/* What security access has come to: the seed a key must answer, and whether the level is open. */
struct security {
  unsigned char issued[SEED_LENGTH];
  int seedIssued;
  int unlocked;
};

static void usage(void) {
  fprintf(stderr,
          "usage: uds_responder [-a req=resp[/len][@ms]]... [-w count:ms] [-s] [-b bs] [-m stmin] "
          "[-p byte] [-c l|c|a] [-t us] [-n count] [-k level[:variant]] [-g req] [-r file] "
          "<interface> <request id> <response id>\n");
  exit(2);
}

static unsigned number(const char* text, unsigned most) {
  char* end;
  unsigned long value = strtoul(text, &end, 0);
  if (*text == '\0' || *end != '\0' || value > most) usage();
  return (unsigned)value;
}

/* Hex digits, two a byte, into at most `capacity` bytes; answers their count. */
static int hexBytes(const char* text, size_t digits, unsigned char* out, int capacity) {
  if (digits == 0 || digits % 2 != 0 || (int)(digits / 2) > capacity) usage();
  for (size_t i = 0; i < digits; i += 2) {
    char pair[3] = {text[i], text[i + 1], '\0'};
    char* end;
    out[i / 2] = (unsigned char)strtoul(pair, &end, 16);
    if (*end != '\0') usage();
  }
  return (int)(digits / 2);
}

static void addAnswer(struct options* o, const char* text) {
  const char* equals = strchr(text, '=');
  if (equals == NULL || o->answerCount == MAX_ANSWERS) usage();
  struct answer* a = &o->answers[o->answerCount++];
  const char* response = equals + 1;
  char length[16] = "";
  const char* at = strchr(response, '@');
  a->delayMs = at != NULL ? (int)number(at + 1, 60000) : 0;
  const char* end = at != NULL ? at : response + strlen(response);
  const char* slash = memchr(response, '/', (size_t)(end - response));
  if (slash != NULL) {
    if ((size_t)(end - slash) > sizeof length) usage();
    memcpy(length, slash + 1, (size_t)(end - slash - 1));
  }
  size_t responseDigits = (size_t)((slash != NULL ? slash : end) - response);
  a->requestLength = hexBytes(text, (size_t)(equals - text), a->request, MAX_REQUEST);
  a->responseLength = hexBytes(response, responseDigits, a->response, MAX_RESPONSE);
  a->totalLength = slash != NULL ? (int)number(length, MAX_MESSAGE) : a->responseLength;
  if (a->totalLength < a->responseLength) usage();
}

/* "<level>[:<variant>]": an odd level of security access, 0x01 to 0x7D, and its variant bytes. */
static void setSecurity(struct options* o, const char* text) {
  char level[8] = "";
  const char* colon = strchr(text, ':');
  const size_t digits = colon != NULL ? (size_t)(colon - text) : strlen(text);
  if (digits >= sizeof level) usage();
  memcpy(level, text, digits);
  o->level = (int)number(level, 0x7d);
  if (o->level % 2 == 0) usage();
  if (colon != NULL)
    o->variantLength = hexBytes(colon + 1, strlen(colon + 1), o->variant, MAX_REQUEST);
}

static void parse(int argc, char** argv, struct options* o) {
  memset(o, 0, sizeof *o);
  o->padding = -1;
  o->frameGapUs = -1;
  int c;
  while ((c = getopt(argc, argv, "a:w:sb:m:p:c:t:n:k:g:r:")) != -1) {
    switch (c) {
      case 'a':
        addAnswer(o, optarg);
        break;
      case 'w':
        if (sscanf(optarg, "%d:%d", &o->pendingCount, &o->pendingMs) != 2 || o->pendingCount < 0 ||
            o->pendingMs < 0)
          usage();
        break;
      case 's':
        o->store = 1;
        break;
      case 'b':
        o->flowControl.bs = (__u8)number(optarg, 0xff);
        break;
      case 'm':
        o->flowControl.stmin = (__u8)number(optarg, 0xff);
        break;
      case 'p':
        o->padding = (int)number(optarg, 0xff);
        break;
      case 'c':
        if (strcmp(optarg, "l") == 0) {
          o->checks = CAN_ISOTP_CHK_PAD_LEN;
        } else if (strcmp(optarg, "c") == 0) {
          o->checks = CAN_ISOTP_CHK_PAD_DATA;
        } else if (strcmp(optarg, "a") == 0) {
          o->checks = CAN_ISOTP_CHK_PAD_LEN | CAN_ISOTP_CHK_PAD_DATA;
        } else {
          usage();
        }
        break;
      case 't':
        o->frameGapUs = (long)number(optarg, 1000000);
        break;
      case 'n':
        o->requests = (long)number(optarg, 1000000);
        break;
      case 'k':
        setSecurity(o, optarg);
        break;
      case 'g':
        o->guardedLength = hexBytes(optarg, strlen(optarg), o->guarded, MAX_REQUEST);
        break;
      case 'r':
        o->record = optarg;
        break;
      default:
        usage();
    }
  }
  /* Without padding of its own, the kernel has no content to compare and drops every frame. */
  if ((o->checks & CAN_ISOTP_CHK_PAD_DATA) && o->padding < 0) usage();
  if (argc - optind != 3 || (o->guardedLength > 0 && o->level == 0)) usage();
  o->interface = argv[optind];
  o->requestId = number(argv[optind + 1], CAN_EFF_MASK);
  o->responseId = number(argv[optind + 2], CAN_EFF_MASK);
}

static canid_t wireId(unsigned id) {
  return id > CAN_SFF_MASK ? (id & CAN_EFF_MASK) | CAN_EFF_FLAG : id;
}

static int openSocket(const struct options* o) {
  int fd = socket(PF_CAN, SOCK_DGRAM, CAN_ISOTP);
  if (fd < 0) {
    perror("uds_responder: socket");
    return -1;
  }
  struct can_isotp_options opts = {0};
  opts.flags = o->checks | CAN_ISOTP_WAIT_TX_DONE;
  if (o->frameGapUs >= 0) {
    opts.frame_txtime =
        o->frameGapUs == 0 ? CAN_ISOTP_FRAME_TXTIME_ZERO : (__u32)o->frameGapUs * 1000u;
  }
  if (o->padding >= 0) {
    opts.flags |= CAN_ISOTP_TX_PADDING | CAN_ISOTP_RX_PADDING;
    opts.txpad_content = (__u8)o->padding;
    opts.rxpad_content = (__u8)o->padding;
  }
  /* The kernel's receive time stamps: when a request's last frame was on the bus, not when this
   * program got to read it. */
  const int on = 1;
  struct sockaddr_can address = {0};
  address.can_family = AF_CAN;
  address.can_ifindex = (int)if_nametoindex(o->interface);
  /* The kernel's names are its own: it receives on rx_id and sends on tx_id. */
  address.can_addr.tp.rx_id = wireId(o->requestId);
  address.can_addr.tp.tx_id = wireId(o->responseId);
  if (address.can_ifindex == 0 ||
      setsockopt(fd, SOL_CAN_ISOTP, CAN_ISOTP_OPTS, &opts, sizeof opts) != 0 ||
      setsockopt(fd, SOL_CAN_ISOTP, CAN_ISOTP_RECV_FC, &o->flowControl, sizeof o->flowControl) !=
          0 ||
      setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) != 0 ||
      bind(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    perror("uds_responder: setting up the ISO-TP socket");
    close(fd);
    return -1;
  }
  return fd;
}

static const struct answer* answerTo(const struct options* o, const unsigned char* request,
                                     int length) {
  for (int i = 0; i < o->answerCount; ++i) {
    const struct answer* a = &o->answers[i];
    if (a->requestLength <= length && memcmp(a->request, request, (size_t)a->requestLength) == 0)
      return a;
  }
  return NULL;
}

static long long nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static int sendMessage(int fd, const unsigned char* bytes, int length) {
  if (write(fd, bytes, (size_t)length) != length) {
    perror("uds_responder: send");
    return 0;
  }
  return 1;
}

static struct due schedule[MAX_DUE];
static int dueCount;

static void plan(long long atMs, const struct answer* answer, unsigned char sid) {
  if (dueCount == MAX_DUE) {
    fprintf(stderr, "uds_responder: more than %d messages due, one left out\n", MAX_DUE);
    return;
  }
  schedule[dueCount++] = (struct due){atMs, answer, sid};
}

/* The earliest message due, the first planned among equals; -1 when none is. */
static int nextDue(void) {
  int next = -1;
  for (int i = 0; i < dueCount; ++i) {
    if (next < 0 || schedule[i].atMs < schedule[next].atMs) next = i;
  }
  return next;
}

static void sendAnswer(int fd, const struct answer* a) {
  static unsigned char response[MAX_MESSAGE];
  for (int i = 0; i < a->totalLength; ++i)
    response[i] = i < a->responseLength ? a->response[i] : (unsigned char)i;
  sendMessage(fd, response, a->totalLength);
}

static void sendDue(int fd, long long now) {
  for (int next = nextDue(); next >= 0 && schedule[next].atMs <= now; next = nextDue()) {
    const struct due d = schedule[next];
    memmove(&schedule[next], &schedule[next + 1], (size_t)(dueCount - next - 1) * sizeof d);
    --dueCount;
    if (d.answer != NULL) {
      sendAnswer(fd, d.answer);
    } else {
      const unsigned char pending[3] = {0x7f, d.sid, 0x78};
      sendMessage(fd, pending, 3);
    }
  }
}

/* Tester present: answered at once unless its sub-function asks for no answer (bit 7). */
static int servedTesterPresent(int fd, const unsigned char* request, int length) {
  if (request[0] != 0x3e || length != 2) return 0;
  if (request[1] & 0x80) {
    fprintf(stderr, " tester present, no answer wanted\n");
    return 1;
  }
  fprintf(stderr, " tester present, answered\n");
  const unsigned char answer[2] = {0x7e, request[1]};
  sendMessage(fd, answer, 2);
  return 1;
}

static void sendNegative(int fd, unsigned char sid, unsigned char code) {
  const unsigned char negative[3] = {0x7f, sid, code};
  sendMessage(fd, negative, 3);
}

static struct security security;

/* A seed that differs from run to run and from request to request (xorshift64 from the clock),
 * never all zeros, which would say the level is open. */
static void drawSeed(unsigned char* seed) {
  static unsigned long long state;
  if (state == 0) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    state = ((unsigned long long)t.tv_sec << 30 ^ (unsigned long long)t.tv_nsec) | 1;
  }
  int zero = 1;
  while (zero) {
    for (int i = 0; i < SEED_LENGTH; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      seed[i] = (unsigned char)(state >> 24);
      zero = zero && seed[i] == 0;
    }
  }
}

static void sendSeed(int fd, const struct options* o) {
  unsigned char answer[2 + SEED_LENGTH] = {0x67, (unsigned char)o->level};
  security.seedIssued = !security.unlocked;
  if (security.unlocked) {
    fprintf(stderr, " zero seed: level 0x%02x is open\n", o->level);
  } else {
    drawSeed(security.issued);
    memcpy(answer + 2, security.issued, SEED_LENGTH);
    fprintf(stderr, " seed %02x%02x%02x%02x\n", answer[2], answer[3], answer[4], answer[5]);
  }
  sendMessage(fd, answer, sizeof answer);
}

/* The key answers the seed issued only as the sample key library computes it; each seed takes
 * one key. */
static void judgeKey(int fd, const struct options* o, const unsigned char* request, int length) {
  if (!security.seedIssued) {
    fprintf(stderr, " key without a seed\n");
    sendNegative(fd, 0x27, 0x24);
    return;
  }
  unsigned char expected[SEED_LENGTH];
  SimSampleKey(security.issued, SEED_LENGTH, o->level, o->variant, o->variantLength, expected);
  security.seedIssued = 0;
  if (length != 2 + SEED_LENGTH || memcmp(request + 2, expected, SEED_LENGTH) != 0) {
    fprintf(stderr, " wrong key\n");
    sendNegative(fd, 0x27, 0x35);
    return;
  }
  security.unlocked = 1;
  fprintf(stderr, " right key: level 0x%02x unlocked\n", o->level);
  const unsigned char accepted[2] = {0x67, request[1]};
  sendMessage(fd, accepted, 2);
}

/* Security access at the -k level: its seed request, or the key that answers the seed. */
static int servedSecurityAccess(int fd, const struct options* o, const unsigned char* request,
                                int length) {
  if (o->level == 0 || request[0] != 0x27 || length < 2) return 0;
  if (request[1] == o->level) {
    sendSeed(fd, o);
    return 1;
  }
  if (request[1] != o->level + 1) return 0;
  judgeKey(fd, o, request, length);
  return 1;
}

static int deniedByGuard(int fd, const struct options* o, const unsigned char* request,
                         int length) {
  if (o->guardedLength == 0 || security.unlocked || length < o->guardedLength ||
      memcmp(request, o->guarded, (size_t)o->guardedLength) != 0)
    return 0;
  fprintf(stderr, " denied: level 0x%02x is locked\n", o->level);
  sendNegative(fd, request[0], 0x33);
  return 1;
}

static struct stored* storedUnder(const unsigned char* id, int add) {
  static struct stored slots[MAX_STORED];
  static int count;
  for (int i = 0; i < count; ++i) {
    if (memcmp(slots[i].id, id, 2) == 0) return &slots[i];
  }
  if (!add || count == MAX_STORED) return NULL;
  memcpy(slots[count].id, id, 2);
  return &slots[count++];
}

/* A write of a data identifier is stored and confirmed; a read of a stored one answered with it. */
static int servedFromStore(int fd, const unsigned char* request, int length) {
  static unsigned char answer[MAX_MESSAGE];
  if (request[0] == 0x2e && length >= 4) {
    struct stored* slot = storedUnder(request + 1, 1);
    if (slot == NULL) return 0;
    slot->length = length - 3;
    memcpy(slot->data, request + 3, (size_t)slot->length);
    fprintf(stderr, " stored %d bytes\n", slot->length);
    const unsigned char confirmed[3] = {0x6e, request[1], request[2]};
    sendMessage(fd, confirmed, 3);
    return 1;
  }
  const struct stored* slot =
      request[0] == 0x22 && length == 3 ? storedUnder(request + 1, 0) : NULL;
  if (slot == NULL) return 0;
  fprintf(stderr, " answered with the %d bytes stored\n", slot->length);
  answer[0] = 0x62;
  memcpy(answer + 1, slot->id, 2);
  memcpy(answer + 3, slot->data, (size_t)slot->length);
  sendMessage(fd, answer, 3 + slot->length);
  return 1;
}

static void respond(int fd, const struct options* o, const unsigned char* request, int length) {
  fprintf(stderr, "uds_responder: request of %d bytes, %02x...", length, request[0]);
  if (servedTesterPresent(fd, request, length)) return;
  if (servedSecurityAccess(fd, o, request, length)) return;
  if (deniedByGuard(fd, o, request, length)) return;
  if (o->store && servedFromStore(fd, request, length)) return;
  const struct answer* a = answerTo(o, request, length);
  if (a == NULL) {
    fprintf(stderr, " left unanswered\n");
    return;
  }
  fprintf(stderr, " answered with %d bytes\n", a->totalLength);
  long long at = nowMs() + a->delayMs;
  for (int i = 0; i < o->pendingCount; ++i, at += o->pendingMs)
    plan(at, NULL, request[0]);
  plan(at, a, request[0]);
}

/* A request and the kernel's time stamp of its last frame (zero when the kernel gave none). */
static ssize_t receive(int fd, unsigned char* request, size_t capacity, struct timeval* stamp) {
  struct iovec part = {request, capacity};
  union {
    struct cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(struct timeval))];
  } control;
  struct msghdr message = {0};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  const ssize_t length = recvmsg(fd, &message, 0);
  *stamp = (struct timeval){0, 0};
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); length > 0 && c != NULL;
       c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMP)
      memcpy(stamp, CMSG_DATA(c), sizeof *stamp);
  }
  return length;
}

/* The request as it arrived, for the checks after the run; written at once, since the run ends
 * by killing this program. */
static void record(FILE* file, const struct timeval* stamp, const unsigned char* request,
                   int length) {
  if (file == NULL) return;
  fprintf(file, "%lld.%06ld ", (long long)stamp->tv_sec, (long)stamp->tv_usec);
  for (int i = 0; i < length; ++i)
    fprintf(file, "%02x", request[i]);
  fputc('\n', file);
  fflush(file);
}

int main(int argc, char** argv) {
  static struct options o;
  parse(argc, argv, &o);
  int fd = openSocket(&o);
  if (fd < 0) return 1;
  FILE* requests = o.record != NULL ? fopen(o.record, "w") : NULL;
  if (o.record != NULL && requests == NULL) {
    perror(o.record);
    return 1;
  }
  unsigned char request[MAX_MESSAGE];
  for (long served = 0;;) {
    const long long now = nowMs();
    sendDue(fd, now);
    const int next = nextDue();
    if (o.requests != 0 && served >= o.requests && next < 0) break;
    struct pollfd waiting = {fd, POLLIN, 0};
    const long long wait = next < 0 ? -1 : schedule[next].atMs - now;
    if (poll(&waiting, 1, wait < 0 && next >= 0 ? 0 : (int)wait) <= 0) continue;
    struct timeval stamp;
    ssize_t length = receive(fd, request, sizeof request, &stamp);
    if (length < 0) {
      /* A transfer the kernel gave up (time-out, bad sequence number, bad padding): say so and
       * wait for the next. */
      perror("uds_responder: receive");
      continue;
    }
    if (length == 0) continue;
    record(requests, &stamp, request, (int)length);
    respond(fd, &o, request, (int)length);
    ++served;
  }
  if (requests != NULL) fclose(requests);
  close(fd);
  return 0;
}
