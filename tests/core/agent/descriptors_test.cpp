// A program started while the agent runs holds none of the agent's descriptors: the local
// interface's listener and a connection it accepted, the back-end sessions (the token over
// HTTPS, the orders over WSS), a printer connection, an appended file and a held lock. An
// inherited listener would accept connections nobody answers, and inherited back-end sockets
// would keep this process's sessions open after it ended.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "core/agent.hpp"
#include "core/base/files.hpp"
#include "core/json/writer.hpp"
#include "core/platform/process.hpp"
#include "core/transport/socket_printer.hpp"
#include "tests/core/agent/agent_rig.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/test_tls.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;
using json::Value;
using namespace test;

// This process's descriptors and what each refers to.
std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const auto target = fs::read_symlink(entry.path(), link_ec);
    out[std::stoi(entry.path().filename().string())] = link_ec ? "" : target.string();
  }
  return out;
}

// The descriptors above the standard three in a listing of "ls -l /proc/self/fd".
std::map<int, std::string> listed_descriptors(const std::string& listing) {
  std::map<int, std::string> out;
  const std::regex line(R"( ([0-9]+) -> (.*)$)");
  std::istringstream in(listing);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line) && std::stoi(m[1]) > 2) {
      out[std::stoi(m[1])] = m[2];
    }
  }
  return out;
}

// A connection to the local interface that stays open after one answer; -1 when none.
int held_connection(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  char answer[512];
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size()) ||
      ::recv(fd, answer, sizeof answer, 0) <= 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(Descriptors, AProgramStartedWhileTheAgentRunsHoldsNoneOfThem) {
  // What the test's own runner left open is not the agent's.
  const auto before = open_descriptors();

  TempDir dir;
  FakeBackend backend;
  FakePrinter printer;
  backend.script(ScriptedAnswer::json(json::write_compact(Value::object(
      {{"data", Value::object({{"getDeviceToken",
                                Value::object({{"token", make_jwt(Value::object(
                                                             {{"sub", "device-1"},
                                                              {"branch", "branch-7"}}))}})}})}}))));
  api::SubscriptionSettings feed;
  feed.trusted_ca_pem = backend.ca_pem();
  HttpConfig http;
  http.enabled = true;
  auto launched = launch_agent({backend.url(), "till-key", "app-credential"},
                               quick_settings(dir.path() / "spool"), {station("hot", printer)},
                               http, order_feed_starter(feed));
  ASSERT_TRUE(launched.has_value()) << format_transport_error(launched.error());
  Agent agent = std::move(*launched);
  ASSERT_TRUE(backend.realtime().wait_subscribed(0, 10s));
  ASSERT_TRUE(agent.local_api_port());
  const int client = held_connection(*agent.local_api_port());
  ASSERT_GE(client, 0);
  auto stream = connect_printer("127.0.0.1", printer.port(), std::nullopt);
  ASSERT_TRUE(stream.has_value());
  auto appended = AppendFile::open(dir.path() / "agent.log", 0600);
  ASSERT_TRUE(appended.has_value());
  auto lock = FileLock::acquire(dir.path() / "agent.lock");
  ASSERT_TRUE(lock.has_value());

  const auto during = open_descriptors();
  auto child = platform::system_process_runner().run("/bin/ls", {"-l", "/proc/self/fd"});
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_EQ(child->exit_code, 0) << child->standard_error;

  std::size_t ours = 0;
  for (const auto& [fd, target] : during) {
    ours += before.contains(fd) ? 0 : 1;
  }
  // The listener, the accepted and the client connection, the orders' session, the printer,
  // the file and the lock at the least: the check looks at what it means to.
  EXPECT_GE(ours, 7u);
  for (const auto& [fd, target] : listed_descriptors(child->standard_output)) {
    if (before.contains(fd)) {
      continue;
    }
    const auto held = during.find(fd);
    EXPECT_FALSE(held != during.end() && held->second == target)
        << "the child holds descriptor " << fd << " (" << target << ")\n"
        << child->standard_output;
  }

  ::close(client);
  stream->close();
  shutdown_agent(std::move(agent));
}

}  // namespace
}  // namespace zelmo
