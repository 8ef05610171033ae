#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/log_capture.hpp"

namespace zelmo::shell::testing {

// Every line of the shell's and the core's targets for the scope of the object, without the
// time stamp.
class LogCapture {
 public:
  std::vector<std::string> lines() const { return log_->lines(); }
  // Lines holding every one of the texts.
  std::size_t count(std::initializer_list<std::string_view> texts) const {
    return log_->count(texts);
  }

 private:
  test::CapturedLog log_{"zelmo_core=debug,zelmo_pos_lib=debug", test::LineForm::untimed};
};

}  // namespace zelmo::shell::testing
