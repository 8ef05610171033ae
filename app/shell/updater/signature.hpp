#pragma once

// The release signatures: Ed25519 in the two-file format of the signing tool the releases are
// made with. Both texts arrive base64-encoded as a whole (the build's public key, the
// manifest's signature), so neither needs escaping where it is carried.
//
// Public key file: a comment line ("untrusted comment: ..."), then base64 of "Ed", the
// 8-byte key id and the 32-byte public key.
// Signature file: a comment line ("untrusted comment: ..."); base64 of the algorithm ("Ed":
// the signature is over the file itself; "ED": over its BLAKE2b-512 digest), the signing
// key's id and the 64-byte signature; "trusted comment: " and the comment; base64 of the
// 64-byte signature over the file's signature followed by the trusted comment.
//
// A download is good only when the key ids match and both signatures hold; the comment that
// is not signed is never looked at beyond its prefix. The file's signature alone says nothing
// about which release the file is, so an old installer could be offered under a new version:
// the trusted comment, covered by the global signature, names the release, as tab-separated
// "name:value" fields among any others the tool adds:
//   program:zelmo-pos  version:{the manifest's version}  platform:{the manifest's platform}
// and a download is good only when all three match what the manifest offered. Pure functions,
// safe on any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace zelmo::shell::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The program name releases carry in their trusted comment.
inline constexpr std::string_view kReleaseProgram = "zelmo-pos";

// The release a download must be.
struct ReleaseId {
  std::string_view version;
  std::string_view platform;
};

// The trusted comment of a release: "program:zelmo-pos\tversion:{}\tplatform:{}".
std::string release_comment(const ReleaseId& release);

// Whether a trusted comment names exactly this release (each of the three fields once).
Result<void, std::string> check_release_comment(std::string_view trusted_comment,
                                                const ReleaseId& release);

// Failures are lower-case texts naming what is wrong, never the key or signature bytes.
Result<PublicKey, std::string> read_public_key(std::string_view base64_text);
Result<Signature, std::string> read_signature(std::string_view base64_text);
Result<void, std::string> verify_signature(const PublicKey& key, const Signature& signature,
                                           std::string_view data);

// All in one, the release's comment included: "the update's signature is not valid: {reason}"
// or the key's own failure.
Result<void, std::string> verify_download(std::string_view public_key_text,
                                          std::string_view signature_text, std::string_view data,
                                          const ReleaseId& release);

}  // namespace zelmo::shell::updater
