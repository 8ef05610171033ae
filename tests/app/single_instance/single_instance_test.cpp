#include "app/shell/host/single_instance.hpp"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/app/single_instance/launches.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/windows_skip.hpp"

namespace zelmo::shell::host {
namespace {

#if defined(_WIN32)
// The instance of these cases is the Unix-socket one; the Windows one (a named mutex and a
// hidden window) has its own cases in single_instance_windows_test.cpp.
constexpr const char* kUnixInstance = "the instance here is a lock file and a Unix socket";
ZELMO_SKIPPED_ON_WINDOWS(SingleInstance,
                         ASecondLaunchHandsOverAndAKilledOrReleasedFirstLeavesNoObstacle,
                         kUnixInstance)
ZELMO_SKIPPED_ON_WINDOWS(SingleInstance, AProcessOfAnotherUserIsRefused, kUnixInstance)
ZELMO_SKIPPED_ON_WINDOWS(SingleInstance, IdleConnectionsNeitherDelayNorKeepOutALaunch,
                         kUnixInstance)
ZELMO_SKIPPED_ON_WINDOWS(SingleInstance, ALaunchThatCannotHandOverTriesAgainThenSaysWhy,
                         kUnixInstance)
#else

// Codes the child processes end with.
constexpr int kFirst = 10;
constexpr int kHandedOver = 11;
constexpr int kFailed = 12;

// Runs `body` in a child process and answers its exit code (-1 when it had to be killed
// after the bound).
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(body());
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

int launch(const std::filesystem::path& folder, std::vector<std::string> args) {
  auto outcome = SingleInstance::acquire(folder, {std::move(args), "/srv/till"}, nullptr);
  if (!outcome)
    return kFailed;
  return std::holds_alternative<SingleInstance::HandedOver>(*outcome) ? kHandedOver : kFirst;
}

using test::Launches;

TEST(SingleInstance, ASecondLaunchHandsOverAndAKilledOrReleasedFirstLeavesNoObstacle) {
  test::TempDir dir;
  const auto folder = dir.path() / "instance";

  // A first copy killed outright: its lock goes with it, its socket stays behind.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t killed = ::fork();
  if (killed == 0) {
    auto outcome = SingleInstance::acquire(folder, {}, nullptr);
    const char c = outcome && !std::holds_alternative<SingleInstance::HandedOver>(*outcome);
    (void)::write(ready[1], &c, 1);
    for (;;)
      ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 1);
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "instance.sock"));

  Launches launches;
  auto first = SingleInstance::acquire(folder, {}, launches.handler());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance> >(*first));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Arguments and working folder reach the first; the second ends as handed over. Bytes of
  // every kind survive, an empty argument too.
  const std::vector<std::string> args = {"zelmo-pos://activate?key=abc&token=a.b.c", "",
                                         "two words", std::string("\xff\x00,:9", 5)};
  EXPECT_EQ(in_child([&] { return launch(folder, args); }), kHandedOver);
  ASSERT_EQ(launches.count(), 1u);
  EXPECT_EQ(launches.seen[0].args, args);
  EXPECT_EQ(launches.seen[0].cwd, "/srv/till");

  // After release a new process takes over as the first.
  std::get<std::unique_ptr<SingleInstance> >(*first)->release();
  EXPECT_EQ(in_child([&] { return launch(folder, {}); }), kFirst);
}

TEST(SingleInstance, AProcessOfAnotherUserIsRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run a child as another user";
  test::TempDir dir;
  const auto folder = dir.path() / "instance";
  Launches launches;
  auto first = SingleInstance::acquire(folder, {}, launches.handler());
  ASSERT_TRUE(first && std::holds_alternative<std::unique_ptr<SingleInstance> >(*first));

  // Even with the folder and socket opened up by mistake, the listener checks its peer.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "instance.sock").c_str(), 0666);
  const int code = in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      return 1;
    if (SingleInstance::acquire(folder, {{"x"}, "/"}, nullptr))
      return 2;
    return SingleInstance::hand_over(folder, {{"zelmo-pos://activate?key=stolen"}, "/"}) ? 3 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(launches.count(), 0u);
  // The first still serves its own user.
  EXPECT_EQ(in_child([&] { return launch(folder, {"again"}); }), kHandedOver);
  EXPECT_EQ(launches.count(), 1u);
}

// A connection to the running copy that sends `bytes` (perhaps nothing) and then waits.
int idle_connection(const std::filesystem::path& folder, const std::string& bytes = {}) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (folder / "instance.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  if (!bytes.empty()) {
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  return fd;
}

TEST(SingleInstance, IdleConnectionsNeitherDelayNorKeepOutALaunch) {
  test::TempDir dir;
  const auto folder = dir.path() / "instance";
  Launches launches;
  auto first = SingleInstance::acquire(folder, {}, launches.handler());
  ASSERT_TRUE(first && std::holds_alternative<std::unique_ptr<SingleInstance> >(*first));

  // More than the listener reads at once: silent ones and one stuck half-way in a message.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i)
    idle.push_back(idle_connection(folder, i == 5 ? "40:zelmo-pos" : ""));
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> link = {"zelmo-pos://activate?key=abc"};
  EXPECT_EQ(in_child([&] { return launch(folder, link); }), kHandedOver);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_EQ(launches.count(), 1u);
  EXPECT_EQ(launches.seen[0].args, link);

  // Each idle one is closed once its own time is up.
  pollfd p{idle.back(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 6000), 1);
  char c = 0;
  EXPECT_EQ(::recv(idle.back(), &c, 1, MSG_DONTWAIT), 0);
  for (const int fd : idle)
    ::close(fd);
  EXPECT_EQ(launches.count(), 1u);
}

TEST(SingleInstance, ALaunchThatCannotHandOverTriesAgainThenSaysWhy) {
  test::TempDir dir;
  const auto folder = dir.path() / "instance";
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  ::chmod(folder.c_str(), 0700);
  // A copy that holds the lock and never listens.
  const int held = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const auto started = std::chrono::steady_clock::now();
  auto outcome = SingleInstance::acquire(folder, {{"zelmo-pos://activate?key=k"}, "/"}, nullptr);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_NO_FATAL_FAILURE(test::expect_refused_after_two_tries(outcome, took));

  // Once that copy is gone, a launch retrying meanwhile becomes the first.
  std::thread ends([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::close(held);
  });
  auto taken = SingleInstance::acquire(folder, {}, nullptr);
  ends.join();
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance> >(*taken));
}

#endif

TEST(SingleInstance, LaunchMessagesAreReadStrictly) {
  const std::pair<std::string, bool> cases[] = {
      {"0:,", true},    {"3:abc,1:x,", true},   {"", false}, {"3:ab,", false}, {"x:abc,", false},
      {"3:abc", false}, {"12345678:a,", false},
  };
  for (const auto& [text, ok] : cases) {
    EXPECT_EQ(decode_launch(text).has_value(), ok) << text;
  }
}

}  // namespace
}  // namespace zelmo::shell::host
