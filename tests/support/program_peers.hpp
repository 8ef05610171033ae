#pragma once

// The fake back ends a run of the real program talks to, answering as a paired till needs.

#include "tests/support/fake_backend.hpp"

namespace zelmo::test {

// The order back end: a device token (device-1 of branch-7) for the till's key, an empty
// answer to everything else.
void answer_as_order_backend(FakeBackend& backend);
// The remote control channel's back end: its token, and every command report taken.
void answer_as_control_backend(FakeBackend& admin);

}  // namespace zelmo::test
