/*
 * Copies the command line into strings and passes them to run.
 */
#include <string>
#include <vector>

#include "app/shell/run.hpp"

int main(int argc, char** argv) {
  zelmo::shell::run(std::vector<std::string>(argv, argv + argc));
}
