#pragma once

// A private X server for tests of the desktop host: Xvfb on a display number it picks itself,
// without TCP, started in the constructor (bounded wait) and killed in the destructor.

#include <sys/types.h>

#include <string>

namespace zelmo::test {

class Xvfb {
 public:
  // Screen size of the one monitor.
  Xvfb(int width = 1280, int height = 1024);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  // ":N"
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace zelmo::test
