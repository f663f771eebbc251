// parlette-core: the core library for scripts and support work. One JSON value on stdout.
#include <cstdio>
#include <string_view>

#include "parlette/version.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "version") {
    std::printf("{\"version\":\"%.*s\"}\n", static_cast<int>(parlette::appVersion().size()),
                parlette::appVersion().data());
    return 0;
  }
  std::fprintf(stderr, "usage: parlette-core version\n");
  return 2;
}
