#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/log.hpp"

namespace zelmo::shell::testing {

// Every line of the shell's and the core's targets for the scope of the object, without the
// time stamp.
class LogCapture {
 public:
  LogCapture() {
    log::set_sink(lines_);
    log::set_filter(*log::Filter::parse("zelmo_core=debug,zelmo_pos_lib=debug"));
  }
  ~LogCapture() {
    log::set_sink(nullptr);
    log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return lines_->lines(); }
  // Lines holding every one of the texts.
  std::size_t count(std::initializer_list<std::string_view> texts) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& line) {
      return std::all_of(texts.begin(), texts.end(),
                         [&](std::string_view t) { return line.find(t) != std::string::npos; });
    }));
  }

 private:
  class Lines final : public log::Sink {
   public:
    Result<std::size_t, std::error_code> write(std::string_view line) override {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line.size() > 23 ? line.substr(23) : line);
      return line.size();
    }
    std::vector<std::string> lines() const {
      std::lock_guard lock(mutex_);
      return lines_;
    }

   private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
  };
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

}  // namespace zelmo::shell::testing
