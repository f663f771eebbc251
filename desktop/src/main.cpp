// The desktop shell's entry: everything happens in the shell's run.
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  auto host = parlette::platform::makeHost();
  return parlette::shell::run(*host, std::vector<std::string>(argv, argv + argc));
}
