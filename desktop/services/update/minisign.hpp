#pragma once
// minisign signatures: the public key, the signature file, and checking a file against both.
// Both algorithms minisign writes are accepted: "Ed" (Ed25519 over the file) and "ED" (Ed25519
// over the file's BLAKE2b-512 hash). The trusted comment is signed too and is returned.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parlette/result.hpp"
#include "services/failure.hpp"

namespace parlette::services {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the Base64 of the two-line public-key file, the file's text itself, or its key line.
Result<MinisignPublicKey, Failure> parseMinisignPublicKey(std::string_view text);

// `signature`: the signature file's text or the Base64 of it. Answers the trusted comment.
Result<std::string, Failure> verifyMinisign(std::string_view data, std::string_view signature,
                                            const MinisignPublicKey& key);

// The "version:" field of a trusted comment (fields separated by tabs or spaces).
std::optional<std::string> signedVersion(std::string_view trustedComment);

}  // namespace parlette::services
