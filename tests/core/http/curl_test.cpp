// The local print interface as curl, a real HTTP client, sees it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/http/server.hpp"
#include "core/platform/process.hpp"
#include "tests/core/http/http_rig.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;

// The absolute path is both checked in SetUp and handed to the process runner, so the curl that
// was found is the curl that runs.
const std::filesystem::path kCurl = "/usr/bin/curl";

class CurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so no test reaches the still empty
    // server_.
    if (!std::filesystem::exists(kCurl)) {
      GTEST_SKIP() << "curl is not installed (tools/setup installs it)";
    }
    service_ = std::make_shared<test::RigService>(
        std::vector<PrinterConfig>{test::socket_station("k1", "Kitchen", printer_.port())});
    HttpConfig config;
    config.enabled = true;
    config.allow_raw = true;
    auto server = start_local_api(config, service_);
    ASSERT_TRUE(server) << format_transport_error(server.error());
    server_ = std::move(*server);
  }

  std::filesystem::path write_file(const std::string& name, const std::string& content) {
    auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // curl's stdout (the answer body, then the -w line) and stderr (its -v trace).
  platform::ProcessOutput curl(std::vector<std::string> args) {
    // curl's --max-time of 20 s is below the runner's 30 s, so curl gives up first and explains
    // itself on stderr; --show-error keeps that message despite --silent. The -w format starts
    // with a newline to part the status from a body that ends without one.
    std::vector<std::string> all{"--silent",
                                 "--show-error",
                                 "--max-time",
                                 "20",
                                 "--verbose",
                                 "--write-out",
                                 "\n%{http_code} %{size_upload}"};
    all.insert(all.end(), args.begin(), args.end());
    // target_ is read at call time, so a test that wants another route sets it before calling
    // curl.
    all.push_back("http://127.0.0.1:" + std::to_string(server_->port()) + target_);
    platform::ProcessOptions options;
    options.timeout = 30s;
    auto run = platform::system_process_runner().run(kCurl, all, options);
    EXPECT_TRUE(run) << (run ? "" : run.error());
    return run ? *run : platform::ProcessOutput{};
  }

  test::LogCapture logs_;
  test::TempDir dir_;
  test::FakePrinter printer_;
  std::shared_ptr<test::RigService> service_;
  std::unique_ptr<LocalApiServer> server_;
  std::string target_ = "/print/raw";
};

TEST_F(CurlTest, LargeBodyWithExpectContinuePrints) {
  std::string bytes;
  // Base64 turns the 1.2 million bytes into about 1.6 million characters, well over the 1 MiB
  // asserted below, and hides the newlines that a JSON string could not hold as they are.
  for (int i = 0; bytes.size() < 1'200'000; ++i) {
    bytes += "line " + std::to_string(i) + "\n";
  }
  const auto body =
      write_file("raw.json", R"({"station":"k1","data":")" + base64::encode(bytes) + "\"}");
  ASSERT_GT(std::filesystem::file_size(body), 1u << 20);
  auto out = curl({"-H", "Content-Type: application/json", "-H", "Expect: 100-continue",
                   "--data-binary", "@" + body.string()});
  EXPECT_NE(out.standard_error.find("HTTP/1.1 100 Continue"), std::string::npos)
      << out.standard_error;
  // The upload count equals the file size, which shows the whole body went out after the interim
  // answer.
  EXPECT_EQ(out.standard_output, R"({"queued":1})"
                                 "\n202 " +
                                     std::to_string(std::filesystem::file_size(body)));
  ASSERT_TRUE(printer_.wait_for_ended(1, 10s));
  EXPECT_EQ(printer_.received(0), bytes);
}

TEST_F(CurlTest, ChunkedBodyIsRead) {
  target_ = "/log";
  const auto body = write_file("log.json", R"({"level":"warn","message":"sent in chunks"})");
  // No Content-Type is given, so curl sends its form default; the route still has to read the body
  // as JSON.
  auto out = curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + body.string()});
  EXPECT_NE(out.standard_error.find("Transfer-Encoding: chunked"), std::string::npos);
  // An empty body leaves the newline, the status and a space, five characters; the upload count
  // after them is not compared.
  EXPECT_EQ(out.standard_output.substr(0, 5), "\n204 ") << out.standard_output;
  EXPECT_NE(logs_.find("WARN zelmo_core::client: sent in chunks"), "");
}

TEST_F(CurlTest, DeclaredLengthOverTheLimitIsRefusedBeforeTheBodyIsSent) {
  // 8 MiB is 8388608 bytes, so this body is one byte over the limit.
  const auto body = write_file("big.json", std::string(8'388'609, ' '));
  auto out = curl({"-H", "Content-Type: application/json", "-H", "Expect: 100-continue",
                   "--data-binary", "@" + body.string()});
  // The text contains a parenthesis followed by a quote, which would end a plain raw string, hence
  // the x delimiter. The final 0 is curl's count of body bytes sent.
  EXPECT_EQ(out.standard_output, R"x({"error":"body too large (8388609 bytes)"})x"
                                 "\n413 0")
      << out.standard_error;
  EXPECT_EQ(out.standard_error.find("100 Continue"), std::string::npos);
}

}  // namespace
}  // namespace zelmo
