#pragma once

// Release keys and signatures made at test time with the signing tool releases are made with
// (Debian's minisign, installed by tools/setup): a key pair per signer in a temporary folder,
// and signatures of given bytes, prehashed ("ED", the tool's default) or over the bytes
// themselves ("Ed", its legacy form). Texts come back base64-encoded as a whole, as the build
// and the manifest carry them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/updater/manifest.hpp"
#include "app/shell/updater/signature.hpp"
#include "core/base/base64.hpp"
#include "core/base/files.hpp"
#include "core/platform/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell::updater::testing {

inline const std::filesystem::path kMinisign = "/usr/bin/minisign";

class ReleaseSigner {
 public:
  ReleaseSigner() {
    run({"-G", "-W", "-p", pub().string(), "-s", key().string()});
    auto text = read_file(pub());
    EXPECT_TRUE(text) << "no public key made";
    public_key_ = text ? base64::encode(*text) : std::string();
  }

  // The 152-character text the build carries.
  const std::string& public_key() const { return public_key_; }

  // The trusted comment of release `version` for `platform`, among fields the tool adds.
  static std::string comment_for(std::string_view version, std::string_view platform = kLinuxX64) {
    return "timestamp:1798300000\tfile:setup\t" + release_comment(ReleaseId{version, platform});
  }

  // base64 of the signature file of `data`; by default signed as release 0.1.56 for Linux.
  std::string sign(const std::string& data, bool prehashed = true,
                   const std::string& trusted_comment = comment_for("0.1.56")) {
    const auto file = dir_.path() / "payload";
    const auto sig = dir_.path() / "payload.minisig";
    EXPECT_TRUE(write_file_atomically(file, dir_.path() / "payload.tmp", data));
    std::vector<std::string> args = {"-S",         "-s", key().string(), "-m", file.string(), "-x",
                                     sig.string(), "-t", trusted_comment};
    if (!prehashed) {
      args.push_back("-l");
    }
    run(args);
    auto text = read_file(sig);
    EXPECT_TRUE(text) << "no signature made";
    return text ? base64::encode(*text) : std::string();
  }

 private:
  std::filesystem::path pub() const { return dir_.path() / "release.pub"; }
  std::filesystem::path key() const { return dir_.path() / "release.key"; }

  void run(const std::vector<std::string>& args) {
    ASSERT_TRUE(std::filesystem::exists(kMinisign))
        << "minisign is missing (tools/setup installs it)";
    auto ran = platform::system_process_runner().run(kMinisign, args);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(ran->exit_code, 0) << ran->standard_error;
  }

  test::TempDir dir_;
  std::string public_key_;
};

// The signature file of a base64 text, and back: for signatures changed by hand.
inline std::string decoded_text(const std::string& base64_text) {
  auto bytes = base64::decode(base64_text);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}
inline std::string encoded_text(const std::string& text) {
  return base64::encode(text);
}

}  // namespace zelmo::shell::updater::testing
