/*
 * Makes minisign keys and signatures for update tests by running the minisign tool through the
 * shell in one key folder. Both are handed back as Base64 of the files the tool wrote. create must
 * come first, because it sets dir_, where publicKey and sign look for key.pub and key.sec.
 */
#include "support/minisign_fixture.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>

#include "support/shell_support.hpp"

namespace parlette::test {

namespace {

// Returns the raw std::system status, which is 0 only when the shell ran the command and it exited
// with 0.
int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

std::string base64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of 3 bytes becomes 4 characters, and a tail of 1 or 2 bytes is padded.
  // Example: "M" (0x4D) gives v = 0x4D0000 and indices 19 and 16, so the output is "TQ==".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

bool MinisignKeys::create(const std::filesystem::path& dir) {
  dir_ = dir;
  std::filesystem::create_directories(dir_);
  return run("minisign -G -W -q -p " + (dir_ / "key.pub").string() + " -s " +
             (dir_ / "key.sec").string() + " >/dev/null") == 0;
}

std::string MinisignKeys::publicKey() const { return base64(readFile(dir_ / "key.pub")); }

std::string MinisignKeys::sign(const std::string& data, const std::string& trusted,
                               bool legacy) const {
  const std::filesystem::path file = dir_ / "signed.bin";
  // Each call overwrites signed.bin and signed.minisig, so a signature has to be read before the
  // next sign.
  std::ofstream(file, std::ios::binary) << data;
  const std::string sig = (dir_ / "signed.minisig").string();
  EXPECT_EQ(run("minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " +
                (dir_ / "key.sec").string() + " -m " + file.string() + " -x " + sig + " -t '" +
                trusted + "'"),
            0);
  // If minisign failed, the file is missing or left from an earlier call. A missing file reads as
  // empty and gives "".
  return base64(readFile(sig));
}

}  // namespace parlette::test
