#include <string>
#include <vector>

#include "app/shell/command_line.hpp"
#include "app/shell/run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  zelmo::shell::hide_links_from_command_line(argc, argv);
  zelmo::shell::run(std::move(args));
}
