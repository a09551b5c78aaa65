/*
 * Runs an add, mask and branch loop ten million times.
 */
#include <cstdint>
#include <cstdio>

int main() {
  volatile int64_t passes = 10000000;  // kept from folding the loop away
  int64_t b = 0, c = 0;
  for (int64_t i = 1; i <= passes; ++i) {
    b = (b + 7) & 0xFFFF;
    if (b > 30000) {
      ++c;
    } else {
      --c;
    }
  }
  // A negative c would print modulo 2^32, -1 as 4294967295.
  std::printf("final %lld %u\n", static_cast<long long>(b), static_cast<uint32_t>(c));
}
