#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/process.hpp"

namespace zelmo::test {

// Records every call and answers with a canned result: the next of `answers` while any are
// left, then `answer`.
class FakeProcessRunner final : public platform::ProcessRunner {
 public:
  struct Call {
    std::filesystem::path program;
    std::vector<std::string> args;
    platform::ProcessOptions options;
  };

  Result<platform::ProcessOutput, std::string> answer = platform::ProcessOutput{};
  std::deque<Result<platform::ProcessOutput, std::string>> answers;
  std::vector<Call> calls;
  // Sees each call as it happens (a file the program would read, before its caller removes it).
  std::function<void(const Call&)> on_run;

  Result<platform::ProcessOutput, std::string> run(
      const std::filesystem::path& program, const std::vector<std::string>& args,
      const platform::ProcessOptions& options) override {
    calls.push_back({program, args, options});
    if (on_run)
      on_run(calls.back());
    if (!answers.empty()) {
      auto next = std::move(answers.front());
      answers.pop_front();
      return next;
    }
    return answer;
  }
};

}  // namespace zelmo::test
