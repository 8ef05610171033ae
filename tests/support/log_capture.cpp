/*
 * Captures log lines in memory so that tests can search them or wait for them. CapturedLog
 * installs a CapturingSink and a filter for its lifetime; the sink trims each line to the chosen
 * form as it arrives, stores it under a mutex and wakes waiting tests. Searches therefore see the
 * trimmed text, not the line as logged.
 */
#include "tests/support/log_capture.hpp"

#include <algorithm>
#include <utility>

namespace zelmo::test {

namespace {

// "YYYY-MM-DD HH:MM:SS.mmm" in front of every line.
constexpr std::size_t kStampSize = 23;

// With no texts given, every line matches.
bool holds_all(const std::string& line, std::initializer_list<std::string_view> texts) {
  return std::all_of(texts.begin(), texts.end(),
                     [&](std::string_view t) { return line.find(t) != std::string::npos; });
}

}  // namespace

// A stamp followed by " INFO ready\n" becomes "INFO ready" in event form; the other shortened form
// keeps the space and newline. Lines no longer than the stamp come back unchanged.
std::string in_form(std::string_view line, LineForm form) {
  if (form == LineForm::whole || line.size() <= kStampSize) {
    return std::string(line);
  }
  std::string_view rest = line.substr(kStampSize);
  if (form == LineForm::event) {
    // If only spaces are left, the search gives npos, and the minimum then removes just what is
    // there.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    while (!rest.empty() && rest.back() == '\n') {
      rest.remove_suffix(1);
    }
  }
  return std::string(rest);
}

Result<std::size_t, std::error_code> CapturingSink::write(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(in_form(line, form_));
  }
  changed_.notify_all();
  return line.size();
}

std::vector<std::string> CapturingSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Reads and empties under one lock, so no line is lost or returned twice.
std::vector<std::string> CapturingSink::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(lines_, {});
}

void CapturingSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::vector<std::string> CapturingSink::holding(std::string_view text) const {
  std::vector<std::string> out;
  for (auto& line : lines()) {
    if (line.find(text) != std::string::npos) {
      out.push_back(std::move(line));
    }
  }
  return out;
}

std::size_t CapturingSink::count(std::string_view text) const {
  // The braces select the overload for several texts; a bare text would call this one again.
  return count({text});
}

std::size_t CapturingSink::count(std::initializer_list<std::string_view> texts) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(lines_.begin(), lines_.end(),
                    [&](const std::string& line) { return holds_all(line, texts); }));
}

// Adds no separators, so event-form lines run together.
std::string CapturingSink::all() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& line : lines_) {
    out += line;
  }
  return out;
}

::testing::AssertionResult CapturingSink::wait_for(std::string_view text,
                                                   std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is checked before waiting, so a line captured earlier succeeds at once.
  if (changed_.wait_for(lock, limit, [&] {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return holds_all(line, {text}); });
      })) {
    return ::testing::AssertionSuccess();
  }
  // all() takes the same mutex, so it has to be released first.
  lock.unlock();
  return ::testing::AssertionFailure() << "no line holds " << text << " in:\n" << all();
}

CapturedLog::CapturedLog(std::string_view filter, LineForm form)
    : sink_(std::make_shared<CapturingSink>(form)) {
  log::set_sink(sink_);
  // The parse result is dereferenced unchecked, so the filter text must be valid.
  log::set_filter(*log::Filter::parse(filter));
}

// Goes back to no sink and the default filter, not to whatever was set before.
CapturedLog::~CapturedLog() {
  log::set_sink(nullptr);
  log::set_filter(*log::Filter::parse(log::kDefaultFilter));
}

}  // namespace zelmo::test
