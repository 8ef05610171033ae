#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "core/base/files.hpp"
#include "core/queue/spool.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kJobs = 4;
constexpr int kRounds = 25;

// Version `v` of job `j`: its attempts say the version, its bytes are a pattern of both, long
// enough that a write is caught in the middle now and then.
QueuedJob version(int j, std::uint32_t v) {
  QueuedJob job;
  job.id = make_job_id(static_cast<std::uint64_t>(j), "kitchen", "o" + std::to_string(j));
  job.order_id = "o" + std::to_string(j);
  job.config_id = "kitchen";
  job.endpoint = SocketEndpoint{"127.0.0.1", 9100};
  job.attempts = v;
  job.queued_at_ms = v;
  const std::size_t size = 20'000 + (v * 7919u + static_cast<unsigned>(j) * 104729u) % 40'000;
  job.bytes.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    job.bytes[i] = static_cast<char>((i * 31 + v * 17 + static_cast<unsigned>(j)) & 0xFF);
  }
  return job;
}

// The child: rewrites every job again and again with rising versions until it is killed, for
// at most 10 s in case nobody kills it.
[[noreturn]] void rewrite_forever(const fs::path& root, std::uint32_t first_version, int ready) {
  auto spool = open_spool(root);
  if (!spool) {
    ::_exit(3);
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (std::uint32_t v = first_version; v < first_version + 100'000; ++v) {
    for (int j = 0; j < kJobs; ++j) {
      if (!persist_job(*spool, SpoolFolder::pending, version(j, v))) {
        ::_exit(4);
      }
    }
    if (v == first_version) {
      const char one = 1;
      (void)!::write(ready, &one, 1);
    }
    if (std::chrono::steady_clock::now() > until) {
      break;
    }
  }
  ::_exit(0);
}

bool reap(pid_t child, int& status) {
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A writer killed at any moment leaves every job file whole: the version it had before or a
// later one, never part of one. Leftover temporary files are ignored and cleared at open.
TEST(SpoolCrash, KilledWritersNeverLeaveHalfAFile) {
  test::TempDir dir;
  const fs::path root = dir.path() / "spool";
  auto spool = open_spool(root);
  ASSERT_TRUE(spool);
  std::mt19937 random(103);
  std::map<int, std::uint32_t> seen;  // job -> the version found after the last kill
  std::uint32_t next_version = 1;
  int killed_while_writing = 0;
  for (int round = 0; round < kRounds; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      rewrite_forever(root, next_version, ready[1]);
    }
    ::close(ready[1]);
    // Half of the rounds are killed during the first pass, the others later on.
    if (round % 2 == 1) {
      char one = 0;
      (void)!::read(ready[0], &one, 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
    ::kill(child, SIGKILL);
    ::close(ready[0]);
    int status = 0;
    ASSERT_TRUE(reap(child, status)) << "round " << round;
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;

    for (const auto& entry : fs::directory_iterator(spool->pending)) {
      killed_while_writing += entry.path().string().ends_with(".json.tmp") ? 1 : 0;
    }
    std::uint32_t highest = next_version;
    for (int j = 0; j < kJobs; ++j) {
      const fs::path file = job_file(*spool, SpoolFolder::pending, version(j, 0).id);
      if (!fs::exists(file)) {
        ASSERT_FALSE(seen.contains(j)) << "round " << round << ": job " << j << " vanished";
        continue;
      }
      auto text = read_file(file);
      ASSERT_TRUE(text);
      auto job = json::read_text<QueuedJob>(*text);
      ASSERT_TRUE(job) << "round " << round << ": job " << j << ": " << job.error().message;
      EXPECT_EQ(*job, version(j, job->attempts)) << "round " << round << ": job " << j;
      if (seen.contains(j)) {
        EXPECT_GE(job->attempts, seen[j]) << "round " << round << ": job " << j;
      }
      seen[j] = job->attempts;
      highest = std::max(highest, job->attempts);
    }
    next_version = highest + 1;

    auto loaded = load_pending_jobs(*spool);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), seen.size());
  }
  // Reopening clears whatever a killed write left behind.
  ASSERT_TRUE(open_spool(root));
  for (const auto& entry : fs::directory_iterator(spool->pending)) {
    EXPECT_TRUE(entry.path().extension() == ".json") << entry.path();
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kJobs));
  RecordProperty("killed_while_writing", killed_while_writing);
}

}  // namespace
}  // namespace zelmo
