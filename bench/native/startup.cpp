// The practical floor for starting a program: read a three-line file and answer.
#include <cstdio>

int main(int, char** argv) {
  std::FILE* f = std::fopen(argv[1], "rb");
  char text[256];
  size_t n = f ? std::fread(text, 1, sizeof text, f) : 0;
  if (f) std::fclose(f);
  std::printf("final %d\n", n > 0 ? 2 : 0);
}
