#include <openssl/evp.h>

#include "core/queue/file_names.hpp"

namespace zelmo {

std::string id_digest_hex(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string out;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length < 16) {
    // Only an allocation failure inside the library gets here. A stem without its digest
    // could meet another one; spelling out the whole text cannot, and a name too long for
    // the file system then fails the write instead of reaching another ticket's file.
    for (const char c : text) {
      out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
      out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
    }
    return out;
  }
  for (unsigned int i = 0; i < 16; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace zelmo
