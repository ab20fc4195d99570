// The launcher's process entry.
#include <string_view>
#include <vector>

#include "entry.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv, argv + argc);
  return quendarholm_launcher::run(args);
}
