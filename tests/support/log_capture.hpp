#pragma once

// The log lines a test wrote, kept in memory so the test can look for them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/result.hpp"
#include "core/logs/log.hpp"

namespace zelmo::test {

// How much of each line is kept.
enum class LineForm {
  whole,    // as written: "2025-03-07 08:30:00.123  INFO zelmo_core::x: message k=v\n"
  untimed,  // without the time stamp: "  INFO zelmo_core::x: message k=v\n"
  event,    // the level onwards, without the line break: "INFO zelmo_core::x: message k=v"
};

std::string in_form(std::string_view line, LineForm form);

// A sink that keeps every line written to it. Writers may be on any thread; wait_for wakes
// on every line.
class CapturingSink final : public log::Sink {
 public:
  explicit CapturingSink(LineForm form = LineForm::whole) : form_(form) {}

  Result<std::size_t, std::error_code> write(std::string_view line) override;

  std::vector<std::string> lines() const;
  // The lines so far, forgotten here.
  std::vector<std::string> take();
  void clear();
  // The lines holding `text`.
  std::vector<std::string> holding(std::string_view text) const;
  // How many lines hold `text`; with a list, how many hold every one of the texts.
  std::size_t count(std::string_view text) const;
  std::size_t count(std::initializer_list<std::string_view> texts) const;
  bool has(std::string_view text) const { return count(text) > 0; }
  // Every line, one after the other.
  std::string all() const;
  // Waits until a line holds `text`; on failure the message shows every line.
  ::testing::AssertionResult wait_for(std::string_view text,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  const LineForm form_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Installs a CapturingSink and `filter` for the scope of the object; standard error and the
// default filter come back at its end.
class CapturedLog {
 public:
  explicit CapturedLog(std::string_view filter = log::kDefaultFilter,
                       LineForm form = LineForm::whole);
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  CapturingSink* operator->() const { return sink_.get(); }
  CapturingSink& sink() const { return *sink_; }

 private:
  std::shared_ptr<CapturingSink> sink_;
};

}  // namespace zelmo::test
