#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/updater/install.hpp"
#include "app/shell/updater/signature.hpp"
#include "app/shell/updater/updater.hpp"
#include "core/base/files.hpp"
#include "core/build_settings.hpp"
#include "core/config/settings_file.hpp"
#include "tests/app/updater/release_signer.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fake_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell::updater {
namespace {

using test::ScriptedAnswer;
using testing::ReleaseSigner;

// The control bytes and the final newline would show any text conversion between the server and
// the kept file.
const std::string kPayload = "MZ pretend installer \x01\x02\x03 with bytes of all sorts\n";
constexpr std::string_view kManifestPath = "/updates/latest.json";

// `platforms` and `notes` are inserted as raw JSON. Notes therefore bring their own quotes, or are
// the bare word null, and an empty `platforms` gives `"platforms":{}`.
std::string manifest_json(const std::string& version, const std::string& platforms,
                          const std::string& notes = R"("Faster receipts.")") {
  return R"({"version":")" + version + R"(","notes":)" + notes + R"(,"platforms":{)" + platforms +
         "}}";
}

// Makes one member of the platforms object, such as
// `"linux-x86_64":{"url":"...","signature":"..."}`. Nothing is escaped, so the parts must not
// contain quotes or backslashes.
std::string entry(std::string_view platform, const std::string& url, const std::string& sig) {
  return "\"" + std::string(platform) + R"(":{"url":")" + url + R"(","signature":")" + sig + "\"}";
}

ScriptedAnswer bytes(std::string body) {
  return ScriptedAnswer::text(200, std::move(body), "application/octet-stream");
}

std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty list instead of an exception. The
  // order of entries is unspecified, so a comparison with more than one name would need sorting
  // first.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

// A release server over TLS on loopback with its manifest and installer, signed at test
// time, and an updater pointed at it whose installs are recorded.
struct UpdaterRig : ::testing::Test {
  ReleaseSigner signer;
  test::FakeBackend server;
  test::TempDir downloads;
  // Filled by the install function in config(), which captures `this`; an Updater made from that
  // config must not outlive the fixture.
  std::vector<std::filesystem::path> installed;

  std::string download_url() const { return server.url("/downloads/zelmo-setup"); }

  UpdaterConfig config() {
    UpdaterConfig c;
    c.endpoints = {server.url(kManifestPath)};
    c.public_key = signer.public_key();
    c.current_version = "0.1.55";
    c.platform = std::string(kLinuxX64);
    c.download_dir = downloads.path() / "updates";
    c.trusted_ca_pem = server.ca_pem();
    // Long enough for loopback, yet a test that hangs still ends. The tests about limits put their
    // own values here.
    c.manifest_time_limit = std::chrono::seconds(10);
    c.download_time_limit = std::chrono::seconds(10);
    c.install = [this](const std::filesystem::path& p) -> Result<void, std::string> {
      installed.push_back(p);
      return {};
    };
    return c;
  }

  // A manifest naming 0.1.56 for Linux with this signature.
  void script_release(const std::string& signature, std::string served = kPayload) {
    // The manifest is queued first because check() asks for it before download() asks for the
    // installer. `served` is separate from the signed bytes, so a test can send something the
    // signature does not cover.
    server.script(
        ScriptedAnswer::json(manifest_json("0.1.56", entry(kLinuxX64, download_url(), signature))));
    server.script(bytes(std::move(served)));
  }

  std::filesystem::path kept_path() const {
    // Has to match the name the updater forms from the version; the Linux name has no extension.
    return downloads.path() / "updates" / "zelmo-pos-0.1.56-setup";
  }
};

TEST_F(UpdaterRig, FindsDownloadsVerifiesAndInstallsANewerReleaseSignedEitherWay) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    installed.clear();
    // Both rounds share one server and its request list keeps growing, so positions are counted
    // from here: 0 and 1 in the first round, 2 and 3 in the second.
    const std::size_t before = server.requests().size();
    script_release(signer.sign(kPayload, prehashed));
    // An older download is cleared once a newer one is kept.
    ASSERT_TRUE(create_private_directories(downloads.path() / "updates"));
    // In the second round the first round's 0.1.56 file lies here too. The new download takes over
    // its name, so a single file is left both times.
    const auto stale = downloads.path() / "updates" / "zelmo-pos-0.1.54-setup";
    ASSERT_TRUE(write_file_atomically(stale, stale.string() + ".tmp", "old"));

    Updater updater(config());
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(json::write_compact(*found),
              R"({"version":"0.1.56","currentVersion":"0.1.55","notes":"Faster receipts."})");
    auto downloaded = updater.download("0.1.56");
    ASSERT_TRUE(downloaded) << downloaded.error();
    auto kept = read_file(kept_path());
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, kPayload);
    EXPECT_EQ(files_in(downloads.path() / "updates"),
              std::vector<std::string>{"zelmo-pos-0.1.56-setup"});

    auto done = updater.install("0.1.56");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(installed, std::vector<std::filesystem::path>{kept_path()});

    const auto requests = server.requests();
    // Two requests for three steps: installing works from the kept file and asks the server for
    // nothing.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].method, "GET");
    EXPECT_EQ(requests[before].target, kManifestPath);
    EXPECT_EQ(requests[before + 1].method, "GET");
    EXPECT_EQ(requests[before + 1].target, "/downloads/zelmo-setup");
  }
}

// Replaces the trusted comment of a signature file (its third line), keeping its signature.
std::string with_trusted_comment(const std::string& signature, const std::string& comment) {
  std::string file = testing::decoded_text(signature);
  // The inner finds step over the first two line ends, so the search starts on the third line. The
  // fourth line, which signs the trusted comment, is left as it was and no longer matches, while
  // the signature over the payload still does.
  const auto third = file.find("trusted comment: ", file.find('\n', file.find('\n') + 1));
  const auto end = file.find('\n', third);
  file.replace(third, end - third, "trusted comment: " + comment);
  return testing::encoded_text(file);
}

// Replaces the second line (algorithm, key id and signature) of a signature file.
std::string with_signature_line(const std::string& signature, const std::string& line) {
  std::string file = testing::decoded_text(signature);
  const auto start = file.find('\n') + 1;
  // Only the text between the first and second line ends is exchanged. The comment lines and the
  // last signature stay, so a failure comes from this line alone.
  file.replace(start, file.find('\n', start) - start, line);
  return testing::encoded_text(file);
}

// The same signature line under another algorithm name.
std::string with_algorithm(const std::string& signature, const std::string& name) {
  const std::string file = testing::decoded_text(signature);
  const auto start = file.find('\n') + 1;
  auto line = base64::decode(file.substr(start, file.find('\n', start) - start));
  EXPECT_TRUE(line);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The
  // zero-filled fallback keeps the replace below within range when decoding failed, which the
  // expectation above has already reported.
  std::string raw = line ? std::string(line->begin(), line->end()) : std::string(74, '\0');
  // `name` must be two characters long, or the key id and signature would shift and the line would
  // fail for its length instead of its algorithm.
  raw.replace(0, 2, name);
  return with_signature_line(signature, base64::encode(raw));
}

TEST_F(UpdaterRig, ADownloadWhoseSignatureFailsIsNeitherKeptNorInstalled) {
  // Has a key pair of its own, so its signature is well formed and does cover the payload, but not
  // under the key the config carries.
  ReleaseSigner other;
  std::string changed = kPayload;
  // Flips the lowest bit of the sixth byte, turning `MZ pretend` into `MZ prdtend`. The length
  // stays the same, so a size comparison alone would not notice.
  changed[5] ^= 0x01;
  const std::string good = signer.sign(kPayload);
  struct Case {
    std::string name;
    std::string signature;
    std::string served;
    std::string error;
  };
  // Each case spoils one thing and expects its own message, which shows that the intended check
  // refused it and not an earlier one. The changed byte is tried with both signature forms because
  // the prehashed one is verified over a hash and the legacy one over the bytes themselves.
  const std::vector<Case> cases = {
      {"another key", other.sign(kPayload), kPayload,
       "the update's signature is not valid: it was made with another key"},
      {"a changed byte (ED)", good, changed,
       "the update's signature is not valid: it does not match the file"},
      {"a changed byte (Ed)", signer.sign(kPayload, false), changed,
       "the update's signature is not valid: it does not match the file"},
      {"a changed trusted comment", with_trusted_comment(good, "timestamp:1\tfile:other"), kPayload,
       "the update's signature is not valid: the trusted comment does not match its signature"},
      {"bad base64", "not*base64", kPayload,
       "the update's signature is not valid: the signature is not base64"},
      {"bad base64 inside", with_signature_line(good, "RUT!!!!"), kPayload,
       "the update's signature is not valid: the signature line is not valid"},
      {"an unknown algorithm", with_algorithm(good, "EX"), kPayload,
       "the update's signature is not valid: unknown signature algorithm"},
      {"no signature file", testing::encoded_text("just one line\n"), kPayload,
       "the update's signature is not valid: the signature is not a signature file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever an earlier attempt left at the installer's name goes too.
    ASSERT_TRUE(create_private_directories(kept_path().parent_path()));
    ASSERT_TRUE(write_file_atomically(kept_path(), kept_path().string() + ".tmp", "leftover"));
    script_release(c.signature, c.served);
    Updater updater(config());
    auto found = updater.check();
    ASSERT_TRUE(found && found->has_value());
    auto downloaded = updater.download("0.1.56");
    ASSERT_FALSE(downloaded);
    EXPECT_TRUE(downloaded.error().starts_with(c.error)) << downloaded.error();
    // An empty folder means that the leftover is gone and that no partial or temporary file of
    // this attempt remains.
    EXPECT_TRUE(files_in(kept_path().parent_path()).empty());
    // The release was found but never verified, so install() has nothing to run and answers as if
    // no download had been made.
    auto done = updater.install("0.1.56");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no verified download of version 0.1.56");
  }
  // Checked once after the loop, because the list is not cleared between cases and would show an
  // install from any of them.
  EXPECT_TRUE(installed.empty());
}

TEST_F(UpdaterRig, AGenuineSignatureOfAnotherReleaseIsRefused) {
  struct Case {
    std::string name;
    std::string comment;  // signed by the release key
    std::string error;    // empty: accepted
  };
  const std::vector<Case> cases = {
      {"an old installer offered as a new version", ReleaseSigner::comment_for("0.1.40"),
       "the update's signature is not valid: it is the signature of another release, not "
       "zelmo-pos 9.0.0 for linux-x86_64"},
      {"another platform's installer", ReleaseSigner::comment_for("9.0.0", kWindowsX64),
       "the update's signature is not valid: it is the signature of another release"},
      {"another program", "program:zelmo-other\tversion:9.0.0\tplatform:linux-x86_64",
       "the update's signature is not valid: it is the signature of another release"},
      {"a version that only starts the same", ReleaseSigner::comment_for("9.0.0.1"),
       "the update's signature is not valid: it is the signature of another release"},
      {"no release named", "timestamp:1798300000\tfile:setup",
       "the update's signature is not valid: its trusted comment does not name one release"},
      {"a version named twice", ReleaseSigner::comment_for("0.1.40") + "\tversion:9.0.0",
       "the update's signature is not valid: its trusted comment does not name one release"},
      {"the release itself", ReleaseSigner::comment_for("9.0.0"), ""},
      {"the release, fields in another order",
       "version:9.0.0\tplatform:linux-x86_64\tfile:setup\tprogram:zelmo-pos", ""},
  };
  const auto path = downloads.path() / "updates" / "zelmo-pos-9.0.0-setup";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installed.clear();
    server.script(ScriptedAnswer::json(manifest_json(
        "9.0.0", entry(kLinuxX64, download_url(), signer.sign(kPayload, true, c.comment)))));
    server.script(bytes(kPayload));
    Updater updater(config());
    auto found = updater.check();
    ASSERT_TRUE(found && found->has_value());
    auto downloaded = updater.download("9.0.0");
    auto done = updater.install("9.0.0");
    if (c.error.empty()) {
      ASSERT_TRUE(downloaded) << downloaded.error();
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(installed, std::vector<std::filesystem::path>{path});
      continue;
    }
    ASSERT_FALSE(downloaded);
    EXPECT_TRUE(downloaded.error().starts_with(c.error)) << downloaded.error();
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no verified download of version 9.0.0");
    EXPECT_TRUE(installed.empty());
  }
}

TEST_F(UpdaterRig, AnInstallerChangedOnDiskIsCheckedAgainAndRemoved) {
  script_release(signer.sign(kPayload));
  Updater updater(config());
  ASSERT_TRUE(updater.check());
  ASSERT_TRUE(updater.download("0.1.56"));
  // Replaces the file after download() has verified it, under the same name, so only a fresh look
  // at its contents can tell the difference.
  ASSERT_TRUE(write_file_atomically(kept_path(), kept_path().string() + ".tmp", "MZ evil"));
  auto done = updater.install("0.1.56");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update's signature is not valid: it does not match the file");
  EXPECT_FALSE(std::filesystem::exists(kept_path()));
  EXPECT_TRUE(installed.empty());
  // The refused file is forgotten as well as deleted: a second try gets the message for a missing
  // download, not another signature error, and a new download is needed first.
  EXPECT_EQ(updater.install("0.1.56").error(), "no verified download of version 0.1.56");
}

TEST_F(UpdaterRig, OnlyANewerReleaseForThisPlatformIsAnUpdate) {
  const std::string sig = signer.sign(kPayload);
  struct Case {
    std::string name;
    std::string manifest;
  };
  // With 0.1.55 running, 0.1.9 is older because 9 is less than 55, although as text it would sort
  // later. The two 0.2.0 manifests are newer but offer nothing for Linux, so the version alone
  // does not make an update.
  const std::vector<Case> cases = {
      {"the same version", manifest_json("0.1.55", entry(kLinuxX64, download_url(), sig))},
      {"an older version", manifest_json("0.1.9", entry(kLinuxX64, download_url(), sig))},
      {"a pre-release of this version",
       manifest_json("0.1.55-rc.1", entry(kLinuxX64, download_url(), sig))},
      {"no entry for this platform",
       manifest_json("0.2.0", entry(kWindowsX64, download_url(), sig))},
      {"no platforms at all", manifest_json("0.2.0", "", "null")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script(ScriptedAnswer::json(c.manifest));
    Updater updater(config());
    auto found = updater.check();
    // Having nothing to offer is a successful check with an empty result; errors are kept for
    // manifests that could not be fetched or read.
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value());
    // Two of the manifests do name 0.2.0. The download is still refused, because it goes by what
    // the check accepted and not by what the manifest mentioned.
    auto downloaded = updater.download("0.2.0");
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "no update to version 0.2.0 was found");
  }
  // The other platform's entry is found by that platform.
  server.script(
      ScriptedAnswer::json(manifest_json("0.2.0", entry(kWindowsX64, download_url(), sig))));
  auto windows = config();
  windows.platform = std::string(kWindowsX64);
  Updater updater(windows);
  auto found = updater.check();
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->version, "0.2.0");
}

TEST_F(UpdaterRig, AManifestThatCannotBeReadFailsTheCheck) {
  struct Case {
    ScriptedAnswer answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ScriptedAnswer::text(404, "gone"), "the update manifest answered HTTP 404"},
      {ScriptedAnswer::json("{not json"), "invalid update manifest: "},
      {ScriptedAnswer::json(R"({"notes":"x","platforms":{}})"),
       "invalid update manifest: missing field `version`"},
      {ScriptedAnswer::json(R"({"version":"v0.1.56","platforms":{}})"),
       "invalid update manifest: `v0.1.56` is not a semantic version"},
      {ScriptedAnswer::json(R"({"version":"0.1.56","platforms":{"linux-x86_64":{"url":"x"}}})"),
       "invalid update manifest: missing field `signature`"},
      {ScriptedAnswer::json(R"({"version":"0.1.56","platforms":{)" +
                            entry(kLinuxX64, "https://a/", "s") + "," +
                            entry(kLinuxX64, "https://b/", "s") + "}}"),
       "invalid update manifest: duplicate field `linux-x86_64`"},
      {ScriptedAnswer::json(manifest_json("1.0.0-" + std::string(59, 'a'), "")),
       "invalid update manifest: the version is longer than 64 characters"},
  };
  for (const auto& c : cases) {
    server.script(c.answer);
    Updater updater(config());
    auto found = updater.check();
    ASSERT_FALSE(found) << c.error;
    EXPECT_TRUE(found.error().starts_with(c.error)) << found.error();
  }
  // The longest version allowed is read.
  EXPECT_TRUE(read_manifest(manifest_json("1.0.0-" + std::string(58, 'a'), "")));
}

TEST_F(UpdaterRig, TheDevelopmentEndpointIsTriedOnlyByDevelopmentBuildsAfterAFailure) {
  test::FakeBackend development;
  const std::string prod = server.url(kManifestPath);
  const std::string dev = development.url(kManifestPath);
  // The order of the list is the order of trying, production first. An empty address is left out,
  // and the development address counts only when the flag is true, even if it is the only one
  // given.
  EXPECT_EQ(manifest_endpoints(prod, dev, true), (std::vector<std::string>{prod, dev}));
  EXPECT_EQ(manifest_endpoints(prod, dev, false), (std::vector<std::string>{prod}));
  EXPECT_EQ(manifest_endpoints("", dev, true), (std::vector<std::string>{dev}));
  EXPECT_TRUE(manifest_endpoints("", dev, false).empty());
  EXPECT_TRUE(manifest_endpoints("", "", true).empty());

  auto dev_config = [&](bool development_build) {
    auto c = config();
    c.endpoints = manifest_endpoints(prod, dev, development_build);
    // The two servers have separate certificates. PEM texts can be joined end to end, so this one
    // value lets the updater connect to either.
    c.trusted_ca_pem = server.ca_pem() + development.ca_pem();
    return c;
  };
  const std::string dev_manifest =
      manifest_json("0.1.60", entry(kLinuxX64, development.url("/d"), signer.sign(kPayload)));

  // A development build falls back when production cannot be read.
  server.script(ScriptedAnswer::text(500, "down"));
  development.script(ScriptedAnswer::json(dev_manifest));
  {
    Updater updater(dev_config(true));
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.1.60");
  }
  // The count covers the whole test, so its staying at 1 in the next two parts proves that neither
  // of them reached the development server.
  EXPECT_EQ(development.requests().size(), 1u);

  // A production build never asks the development endpoint.
  server.script(ScriptedAnswer::text(500, "down"));
  {
    Updater updater(dev_config(false));
    auto found = updater.check();
    ASSERT_FALSE(found);
    // The same HTTP 500 that made the development build move on is the final answer here, as the
    // list has no second entry.
    EXPECT_EQ(found.error(), "the update manifest answered HTTP 500");
  }
  EXPECT_EQ(development.requests().size(), 1u);

  // Production read but with nothing newer: no fallback either.
  server.script(ScriptedAnswer::json(manifest_json("0.1.55", "")));
  {
    Updater updater(dev_config(true));
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value());
  }
  EXPECT_EQ(development.requests().size(), 1u);

  // Both failing: both failures are told.
  server.script(ScriptedAnswer::text(500, "down"));
  development.script(ScriptedAnswer::text(503, "down"));
  {
    Updater updater(dev_config(true));
    auto found = updater.check();
    ASSERT_FALSE(found);
    // The messages are joined in the order the endpoints were tried, so the production failure
    // comes first.
    EXPECT_EQ(found.error(),
              "the update manifest answered HTTP 500; the update manifest answered HTTP 503");
  }
}

TEST_F(UpdaterRig, PlainHttpIsRefusedForTheManifestAndTheDownload) {
  auto c = config();
  // Uses the port of the running server, so a refusal cannot be mistaken for an address where
  // nobody listens.
  c.endpoints = {"http://127.0.0.1:" + std::to_string(server.port()) + std::string(kManifestPath)};
  {
    Updater updater(c);
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "fetching the update manifest: only https:// addresses are supported");
  }
  // No request arrived, so the scheme is refused before anything is asked.
  EXPECT_TRUE(server.requests().empty());

  server.script(ScriptedAnswer::json(manifest_json(
      "0.1.56", entry(kLinuxX64, "http://127.0.0.1:" + std::to_string(server.port()) + "/d",
                      signer.sign(kPayload)))));
  Updater updater(config());
  // A plain http download address does not fail the check; it is looked at when the download
  // starts. The one request counted at the end is therefore the manifest's.
  ASSERT_TRUE(updater.check());
  auto downloaded = updater.download("0.1.56");
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "downloading the update: only https:// addresses are supported");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdaterRig, ASlowOrOversizedAnswerIsGivenUpWithinItsLimits) {
  // The error texts name the host and port without the path, so the expected messages are built
  // from this.
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  {
    auto c = config();
    c.manifest_time_limit = std::chrono::milliseconds(300);
    auto slow = ScriptedAnswer::json(manifest_json("0.1.56", ""));
    // Far longer than the 300 ms limit, so a slow test machine cannot let the answer arrive in
    // time.
    slow.delay = std::chrono::seconds(5);
    server.script(slow);
    Updater updater(c);
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              "fetching the update manifest: no answer from " + authority + " within 300 ms");
  }
  {
    auto c = config();
    c.manifest_size_limit = 64;
    // The notes alone are 100 characters, which puts the answer over 64 bytes whatever the rest of
    // the manifest takes up.
    server.script(
        ScriptedAnswer::json(manifest_json("0.1.56", "", '"' + std::string(100, 'n') + '"')));
    Updater updater(c);
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "fetching the update manifest: the answer from " + authority +
                                 " is larger than 64 bytes");
  }
  {
    auto c = config();
    c.download_time_limit = std::chrono::milliseconds(300);
    server.script(ScriptedAnswer::json(
        manifest_json("0.1.56", entry(kLinuxX64, download_url(), signer.sign(kPayload)))));
    // The manifest before it is answered normally, so the short limit is met by the installer
    // request alone.
    server.script(ScriptedAnswer::failing(ScriptedAnswer::Fault::never_answer));
    Updater updater(c);
    ASSERT_TRUE(updater.check());
    auto downloaded = updater.download("0.1.56");
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(),
              "downloading the update: no answer from " + authority + " within 300 ms");
  }
  {
    auto c = config();
    // The payload is longer than 10 bytes and correctly signed, which leaves its size as the only
    // reason to refuse it.
    c.download_size_limit = 10;
    script_release(signer.sign(kPayload));
    Updater updater(c);
    ASSERT_TRUE(updater.check());
    auto downloaded = updater.download("0.1.56");
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(),
              "downloading the update: the answer from " + authority + " is larger than 10 bytes");
  }
  EXPECT_FALSE(std::filesystem::exists(kept_path()));
}

TEST_F(UpdaterRig, ASecondDownloadWhileOneRunsFailsAtOnce) {
  // A server of its own, so that stopping it ends the first download at once.
  auto slow = std::make_unique<test::FakeBackend>();
  auto c = config();
  c.endpoints = {slow->url(kManifestPath)};
  c.trusted_ca_pem = slow->ca_pem();
  // Long enough that the first download cannot run out of time while the second is being tried; it
  // has to be ended by stopping the server.
  c.download_time_limit = std::chrono::seconds(60);
  slow->script(ScriptedAnswer::json(
      manifest_json("0.1.56", entry(kLinuxX64, slow->url("/d"), signer.sign(kPayload)))));
  slow->script(ScriptedAnswer::failing(ScriptedAnswer::Fault::never_answer));
  Updater updater(c);
  ASSERT_TRUE(updater.check());
  // Expected to fail, because the server never answers and is then stopped. The updater and config
  // are locals declared before the thread and outlive it through the join below.
  std::thread first([&] { EXPECT_FALSE(updater.download("0.1.56")); });
  // The first download has reached the server.
  for (int i = 0; i < 2000 && slow->requests().size() < 2; ++i) {
    // At most 2000 rounds of 5 ms, roughly 10 seconds. Two requests are the manifest and the first
    // download; trying the second download before that could find no download running yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(slow->requests().size(), 2u);
  auto second = updater.download("0.1.56");
  EXPECT_FALSE(second);
  if (!second) {
    EXPECT_EQ(second.error(), "an update download is already running");
  }
  // Still two: the second call was refused without asking the server.
  EXPECT_EQ(slow->requests().size(), 2u);
  // Must come before the join. With the server still up, the first download would hold the thread
  // until its 60 second limit.
  slow.reset();
  first.join();
  EXPECT_FALSE(std::filesystem::exists(kept_path()));
}

TEST_F(UpdaterRig, WithoutEndpointsOrKeyNothingIsAskedAndABadKeyIsTold) {
  for (int which = 0; which < 2; ++which) {
    auto c = config();
    (which == 0 ? c.endpoints.clear() : c.public_key.clear());
    Updater updater(c);
    // Either missing value is enough to switch the updater off. A check then reports that nothing
    // was found, not an error, so a build without these settings stays quiet.
    EXPECT_FALSE(updater.enabled());
    auto found = updater.check();
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
  }
  EXPECT_TRUE(server.requests().empty());

  // Unlike an absent key, a malformed one is an error. The cases get one step further each: not
  // base64, base64 of a single line, and two lines whose second holds no usable key. All are
  // refused before the manifest is asked for.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"not base64!", "the update public key is not valid: not base64"},
      {testing::encoded_text("one line only\n"),
       "the update public key is not valid: not a two-line public key"},
      {testing::encoded_text("untrusted comment: k\nRWQAAAA=\n"),
       "the update public key is not valid: not an Ed25519 key"},
  };
  for (const auto& [key, error] : keys) {
    auto c = config();
    c.public_key = key;
    Updater updater(c);
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), error);
  }
  EXPECT_TRUE(server.requests().empty());
  // The key the tool made is the 152-character text the build carries.
  EXPECT_EQ(signer.public_key().size(), 152u);
  EXPECT_TRUE(read_public_key(signer.public_key()));
}

TEST(UpdaterInstall, WindowsRunsTheInstallerQuietlyByItsFullPath) {
  test::FakeProcessRunner runner;
  platform::ProcessOutput finished;
  finished.exit_code = 0;
  // This answer is returned for the calls that follow until a test sets another one.
  runner.answer = finished;
  const std::filesystem::path installer =
      std::filesystem::absolute("updates/zelmo-pos-0.1.56-setup.exe");
  ASSERT_TRUE(run_quiet_installer(runner, installer));
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].program, installer);
  EXPECT_EQ(runner.calls[0].args, std::vector<std::string>{"/S"});
  EXPECT_TRUE(runner.calls[0].options.hide_window);
  // An installer that hangs is given up after this time instead of blocking the caller for good.
  EXPECT_EQ(runner.calls[0].options.timeout, std::chrono::minutes(10));

  platform::ProcessOutput failed;
  failed.exit_code = 2;
  runner.answer = failed;
  EXPECT_EQ(run_quiet_installer(runner, installer).error(), "the installer ended with exit code 2");
  runner.answer = fail(std::string("timed out"));
  EXPECT_EQ(run_quiet_installer(runner, installer).error(), "running the installer: timed out");
  // A bare file name would leave it to the system where to look for the program, so it is refused
  // before the runner is called.
  EXPECT_EQ(run_quiet_installer(runner, "zelmo-setup.exe").error(),
            "the installer's path is not a full path");
  // Success, exit code 2 and the timeout make three calls; the attempt with the bare name added
  // none.
  EXPECT_EQ(runner.calls.size(), 3u);
}

TEST(UpdaterBuild, TheProgramsUpdaterComesFromTheBuildSettings) {
  test::TempDir home;
  // Both overrides are in place before the config is built, so that a per-user folder taken from
  // either variable lies in the temporary one.
  test::ScopedEnv appdata{"APPDATA", home.path().string()};
  test::ScopedEnv xdg_config{"XDG_CONFIG_HOME", home.path().string()};
  const auto c = updater_config_from_build();
  EXPECT_EQ(c.endpoints, manifest_endpoints(build::kUpdateEndpoint, build::kUpdateDevEndpoint,
                                            build::kDevelopmentBuild));
  EXPECT_EQ(c.public_key, build::kUpdatePublicKey);
  EXPECT_EQ(c.current_version, "0.1.55");
  EXPECT_EQ(c.platform, kLinuxX64);
  EXPECT_EQ(c.download_dir, config_dir() / "updates");
  // The extra certificates that the fixture fills in stay unset in the config made from the build.
  EXPECT_FALSE(c.trusted_ca_pem);
  // This build's values are the defaults, empty: no check and no request.
  if (std::string_view(build::kUpdateEndpoint).empty() ||
      std::string_view(build::kUpdatePublicKey).empty()) {
    // Runs only when the endpoint or the key is empty, so a build that carries both never contacts
    // its real endpoint from this test.
    Updater updater(c);
    EXPECT_FALSE(updater.enabled());
    auto found = updater.check();
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
  }
}

}  // namespace
}  // namespace zelmo::shell::updater
