/*
 * Asks for 200 sleeps of 5 ms, one second in all.
 */
#include <cstdio>
#include <ctime>

int main() {
  for (int i = 0; i < 200; ++i) {
    timespec t{0, 5000000};
    nanosleep(&t, nullptr);
  }
  std::printf("final 201\n");
}
