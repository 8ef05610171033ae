/*
 * Reads the process's descriptor limit and lifts its soft value to the hard one, returning the
 * soft value before and after.
 */
#include "core/http/descriptor_limit.hpp"

#ifndef _WIN32
#include <sys/resource.h>

#include <cerrno>
#include <system_error>
#endif

namespace zelmo {

Result<DescriptorLimit, std::string> raise_descriptor_limit() {
#ifdef _WIN32
  // Sockets on Windows are not counted against a per-process descriptor limit.
  return DescriptorLimit{};
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return fail(std::system_category().message(errno));
  }
  DescriptorLimit out{limit.rlim_cur, limit.rlim_cur};
  if (limit.rlim_cur == limit.rlim_max) {
    return out;
  }
  // Only the soft value moves, which needs no privilege: soft 1024 under hard 4096 gives before
  // 1024, now 4096.
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return fail(std::system_category().message(errno));
  }
  out.now = limit.rlim_cur;
  return out;
#endif
}

}  // namespace zelmo
