#include <cstdint>
#include <cstdio>

int main() {
  volatile int64_t n = 0;  // counted in memory, as the script counts in a variable
  for (int i = 0; i < 200; ++i)
    for (int j = 0; j < 200; ++j)
      for (int k = 0; k < 200; ++k)
        n = n + 1;
  std::printf("final %lld\n", static_cast<long long>(n));
}
