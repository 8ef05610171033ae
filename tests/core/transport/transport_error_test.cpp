/*
 * Checks that formatting a configuration error puts a fixed prefix before its unaltered message,
 * and that equality compares contents.
 */
#include "core/transport/transport_error.hpp"

#include <gtest/gtest.h>

namespace zelmo {
namespace {

TEST(TransportError, ConfigKindShowsItsMessageBehindThePrefix) {
  const auto error = TransportError::config("cannot read /x/config.json: Is a directory");
  EXPECT_EQ(format_transport_error(error),
            "configuration error: cannot read /x/config.json: Is a directory");
  EXPECT_EQ(error, TransportError::config("cannot read /x/config.json: Is a directory"));
  // Both are config errors, so the message alone must make them differ.
  EXPECT_NE(error, TransportError::config("other"));
}

}  // namespace
}  // namespace zelmo
