#include "app/shell/updater/signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/base64.hpp"

namespace zelmo::shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a text, "\n" or "\r\n" ended; a final line break adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    out.push_back(line);
    // The last line has no line break, so there is nothing left to step over.
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return out;
}

// Drops the decoder's own error, so callers report which part of the key or signature was
// unreadable.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

// Does not check bounds: the caller must already know that bytes holds at least from + N elements.
// The callers below compare the exact size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes,
               std::size_t from) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

// Ed25519 takes the whole message in one call and no separate digest, hence the null digest
// arguments. A key or context that cannot be set up counts as no match.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key,
                    const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message,
                    std::size_t size) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // OpenSSL answers 1 for a match, while 0 and negative values mean a mismatch or an error;
  // comparing with 1 keeps an error from passing as a match.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message, size) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b_512(std::string_view data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
      size != out.size()) {
    return std::nullopt;
  }
  return out;
}

// The value of the one field `name` of a trusted comment; none when it is missing or
// given more than once.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name) {
  std::optional<std::string_view> found;
  // A comment is one line of a signature file: its fields are few.
  for (int i = 0; i < 64 && !comment.empty(); ++i) {
    const auto end = comment.find('\t');
    const std::string_view field = comment.substr(0, end);
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      if (found) {
        return std::nullopt;
      }
      found = field.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) {
      break;
    }
    comment.remove_prefix(end + 1);
  }
  return found;
}

}  // namespace

std::string release_comment(const ReleaseId& release) {
  return "program:" + std::string(kReleaseProgram) + "\tversion:" + std::string(release.version) +
         "\tplatform:" + std::string(release.platform);
}

Result<void, std::string> check_release_comment(std::string_view trusted_comment,
                                                const ReleaseId& release) {
  const auto program = comment_field(trusted_comment, "program");
  const auto version = comment_field(trusted_comment, "version");
  const auto platform = comment_field(trusted_comment, "platform");
  if (!program || !version || !platform) {
    return fail(std::string("its trusted comment does not name one release"));
  }
  if (*program != kReleaseProgram || *version != release.version || *platform != release.platform) {
    return fail(std::string("it is the signature of another release, not ") +
                std::string(kReleaseProgram) + " " + std::string(release.version) + " for " +
                std::string(release.platform));
  }
  return {};
}

Result<PublicKey, std::string> read_public_key(std::string_view base64_text) {
  constexpr std::string_view kInvalid = "the update public key is not valid";
  auto text = decode(base64_text);
  if (!text) {
    return fail(std::string(kInvalid) + ": not base64");
  }
  // The lines are views into this string, so it has to live until the last of them is read.
  const std::string file(text->begin(), text->end());
  const auto lines = lines_of(file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return fail(std::string(kInvalid) + ": not a two-line public key");
  }
  auto bytes = decode(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the offsets
  // 2 and 10 below. The size is tested before the letters are read.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail(std::string(kInvalid) + ": not an Ed25519 key");
  }
  PublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

Result<Signature, std::string> read_signature(std::string_view base64_text) {
  auto text = decode(base64_text);
  if (!text) {
    return fail(std::string("the signature is not base64"));
  }
  const std::string file(text->begin(), text->end());
  const auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail(std::string("the signature is not a signature file"));
  }
  auto bytes = decode(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!bytes || bytes->size() != 74) {
    return fail(std::string("the signature line is not valid"));
  }
  Signature out;
  // The case of the second letter alone chooses what verify_signature checks: the data itself or
  // its digest.
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    out.prehashed = false;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    out.prehashed = true;
  } else {
    return fail(std::string("unknown signature algorithm"));
  }
  copy_into(out.key_id, *bytes, 2);
  copy_into(out.signature, *bytes, 10);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode(lines[3]);
  if (!global || global->size() != 64) {
    return fail(std::string("the trusted comment's signature is not valid"));
  }
  copy_into(out.global_signature, *global, 0);
  return out;
}

Result<void, std::string> verify_signature(const PublicKey& key, const Signature& signature,
                                           std::string_view data) {
  // The ids are plain labels, compared first so that a changed key gets its own message instead of
  // a general mismatch. The signatures below still decide.
  if (key.key_id != signature.key_id) {
    return fail(std::string("it was made with another key"));
  }
  bool good = false;
  // For a prehashed signature the signed message is the 64-byte digest, whatever the size of the
  // data. A digest that could not be computed leaves good false.
  if (signature.prehashed) {
    auto digest = blake2b_512(data);
    good = digest && ed25519_verify(key.key, signature.signature, digest->data(), digest->size());
  } else {
    good = ed25519_verify(key.key, signature.signature,
                          reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  if (!good) {
    return fail(std::string("it does not match the file"));
  }
  // Rebuilds the message of the second signature: the 64 raw signature bytes, then the comment
  // without its prefix or line ending. A 10-byte comment makes 74 bytes. Joining the two ties the
  // comment to this one signature, so a comment from another release does not fit.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature,
                      reinterpret_cast<const std::uint8_t*>(signed_comment.data()),
                      signed_comment.size())) {
    return fail(std::string("the trusted comment does not match its signature"));
  }
  return {};
}

Result<void, std::string> verify_download(std::string_view public_key_text,
                                          std::string_view signature_text, std::string_view data,
                                          const ReleaseId& release) {
  auto key = read_public_key(public_key_text);
  if (!key) {
    return fail(std::move(key.error()));
  }
  constexpr std::string_view kPrefix = "the update's signature is not valid: ";
  auto signature = read_signature(signature_text);
  if (!signature) {
    return fail(std::string(kPrefix) + signature.error());
  }
  if (auto checked = verify_signature(*key, *signature, data); !checked) {
    return fail(std::string(kPrefix) + checked.error());
  }
  // Only now is the comment known to be the signer's own.
  if (auto named = check_release_comment(signature->trusted_comment, release); !named) {
    return fail(std::string(kPrefix) + named.error());
  }
  return {};
}

}  // namespace zelmo::shell::updater
