#pragma once

// A program started by a pairing link has the link, key and token, in its command line,
// which every local user can read (/proc/PID/cmdline) for as long as it runs.

namespace zelmo::shell {

// Blanks, in place in the process's own argument memory, everything after the scheme of each
// argument that is a link of the link scheme. Called first thing in main, once the arguments
// are copied.
void hide_links_from_command_line(int argc, char** argv);

}  // namespace zelmo::shell
