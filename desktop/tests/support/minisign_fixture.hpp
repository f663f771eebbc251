#pragma once
// A minisign key pair made by the minisign tool in a test's folder, and signatures made with it,
// both as the updater takes them: Base64 of the key or signature file.
#include <filesystem>
#include <string>

namespace parlette::test {

std::string base64(const std::string& bytes);

class MinisignKeys {
 public:
  // Makes a key pair without a password in `dir` (created if missing); false when the tool failed.
  bool create(const std::filesystem::path& dir);

  // Base64 of the public-key file.
  std::string publicKey() const;
  // Base64 of the .minisig file for `data` with this trusted comment (prehashed unless `legacy`).
  // A signing failure is a failure of the running test.
  std::string sign(const std::string& data, const std::string& trusted, bool legacy = false) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace parlette::test
