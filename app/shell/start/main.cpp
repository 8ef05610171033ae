#include <string>
#include <vector>

#include "app/shell/start/run.hpp"
#include "app/shell/system/command_line.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  zelmo::shell::hide_links_from_command_line(argc, argv);
  zelmo::shell::run(std::move(args));
}
