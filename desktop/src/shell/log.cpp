#include "shell/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace parlette::shell {
namespace {

std::mutex& captureMutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& capture() {
  static std::function<void(std::string_view)> c;
  return c;
}

}  // namespace

void shellLog(std::string_view message) {
  {
    std::lock_guard lock(captureMutex());
    if (capture()) {
      capture()(message);
      return;
    }
  }
  std::string line = "[parlette] ";
  line.append(message);
  line.push_back('\n');
  // One write per line so lines of several threads do not interleave; a missing stream is fine.
  if (stderr != nullptr) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

void setLogCapture(std::function<void(std::string_view)> fn) {
  std::lock_guard lock(captureMutex());
  capture() = std::move(fn);
}

}  // namespace parlette::shell
