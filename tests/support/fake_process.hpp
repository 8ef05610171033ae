#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/process.hpp"

namespace zelmo::test {

// Records every call and answers with a canned result.
class FakeProcessRunner final : public platform::ProcessRunner {
 public:
  struct Call {
    std::filesystem::path program;
    std::vector<std::string> args;
  };

  Result<platform::ProcessOutput, std::string> answer = platform::ProcessOutput{};
  std::vector<Call> calls;

  Result<platform::ProcessOutput, std::string> run(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const platform::ProcessOptions&) override {
    calls.push_back({program, args});
    return answer;
  }
};

}  // namespace zelmo::test
