/*
 * Parses minisign public keys and signature files, given as plain text or as Base64 of that text,
 * and checks data against them with libsodium's Ed25519. fileText normalises either form, lines
 * splits the text, and decodeBase64 turns each payload line into bytes. verifyMinisign checks the
 * algorithm tag, the key id, the signature over the data, and then the global signature over that
 * signature plus the trusted comment. Only after all of these pass does it return the trusted
 * comment, from which signedVersion reads the version. Every verification first needs sodiumReady
 * to succeed.
 */
#include "services/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace parlette::services {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSigBytes = crypto_sign_BYTES;  // 64

// sodium_init runs once, through a function-local static whose initialisation is thread-safe; the
// result is cached, so a failed init keeps failing every later check.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  // Every 4 Base64 characters give at most 3 bytes, and 3 more are spare; e.g. 88 characters allow
  // 69 bytes. Space, tab, CR and LF in the input are skipped.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Requiring `end` to reach the input's end rejects trailing text that sodium would otherwise
  // stop at and silently ignore.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Splits on LF and strips one CR per line; inner empty lines are kept, trailing ones dropped, so
// "a\nb\n\n" gives two lines.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The text of a minisign file given as itself or as the Base64 of it.
std::optional<std::string> fileText(std::string_view text) {
  // Text that already starts with the untrusted-comment header is used as is; anything else must
  // be Base64 that decodes to such text, or there is no file text.
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = decodeBase64(text);
  if (!decoded) return std::nullopt;
  std::string s(decoded->begin(), decoded->end());
  if (!s.starts_with(kUntrusted)) return std::nullopt;
  return s;
}

}  // namespace

Result<MinisignPublicKey, Failure> parseMinisignPublicKey(std::string_view text) {
  std::string keyLine(text);
  // Input that is not a key file in either form is taken as the bare key line.
  if (auto file = fileText(text)) {
    const auto ls = lines(*file);
    if (ls.size() != 2) return Failure{"malformed public key"};
    keyLine = std::string(ls[1]);
  }
  auto bytes = decodeBase64(keyLine);
  // The key payload is the two-byte "Ed" tag, an eight-byte key id and the Ed25519 public key, 42
  // bytes in all.
  if (!bytes || bytes->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*bytes)[0] != 'E' ||
      (*bytes)[1] != 'd') {
    return Failure{"malformed public key"};
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.keyId.begin());
  std::copy_n(bytes->begin() + 10, crypto_sign_PUBLICKEYBYTES, key.key.begin());
  return key;
}

Result<std::string, Failure> verifyMinisign(std::string_view data, std::string_view signature,
                                            const MinisignPublicKey& key) {
  if (!sodiumReady()) return Failure{"signature check unavailable"};
  const auto file = fileText(signature);
  if (!file) return Failure{"malformed signature"};
  const auto ls = lines(*file);
  // A signature file has exactly four lines: untrusted comment, signature, trusted comment, global
  // signature.
  if (ls.size() != 4 || !ls[2].starts_with(kTrusted)) return Failure{"malformed signature"};
  const auto sig = decodeBase64(ls[1]);
  const auto global = decodeBase64(ls[3]);
  // The signature line holds tag, key id and a 64-byte signature (74 bytes); the global line holds
  // a bare 64-byte signature.
  if (!sig || sig->size() != 2 + 8 + kSigBytes || !global || global->size() != kSigBytes) {
    return Failure{"malformed signature"};
  }
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
    return Failure{"unsupported signature algorithm"};
  }
  // The key id is compared before any cryptographic check, so a wrong key gets its own message
  // rather than a mismatch.
  if (!std::equal(key.keyId.begin(), key.keyId.end(), sig->begin() + 2)) {
    return Failure{"the signature was made with another key"};
  }
  const std::uint8_t* fileSig = sig->data() + 10;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int verified = -1;
  if (prehashed) {
    // "ED" signatures cover an unkeyed BLAKE2b hash of the data at its maximum 64-byte length, not
    // the data itself.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(fileSig, hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(fileSig, bytes, data.size(), key.key.data());
  }
  if (verified != 0) return Failure{"the signature does not match the file"};

  // The global signature covers the 64-byte data signature followed by the trusted comment, so the
  // comment is bound to this very signature.
  const std::string_view trusted = ls[2].substr(kTrusted.size());
  std::vector<unsigned char> signedComment(fileSig, fileSig + kSigBytes);
  signedComment.insert(signedComment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signedComment.data(), signedComment.size(),
                                  key.key.data()) != 0) {
    return Failure{"the trusted comment does not match its signature"};
  }
  return std::string(trusted);
}

// Scans space- or tab-separated fields; the first "version:" field with a value wins, so
// "file:a.bin version:1.2.0" gives "1.2.0", while a bare "version:" is skipped.
std::optional<std::string> signedVersion(std::string_view trustedComment) {
  constexpr std::string_view kField = "version:";
  while (!trustedComment.empty()) {
    const auto sep = trustedComment.find_first_of(" \t");
    const std::string_view field = trustedComment.substr(0, sep);
    if (field.starts_with(kField) && field.size() > kField.size()) {
      return std::string(field.substr(kField.size()));
    }
    if (sep == std::string_view::npos) break;
    trustedComment.remove_prefix(sep + 1);
  }
  return std::nullopt;
}

}  // namespace parlette::services
