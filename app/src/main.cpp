// The launcher's process entry.
#include <string_view>
#include <vector>

#include <qh_platform/uninstall.hpp>

#include "entry.hpp"

int main(int argc, char** argv) {
  // The deferred delete of an uninstall re-runs this executable as its helper.
  if (auto code = qh_platform::uninstall::run_deferred_delete_if_requested(argc, argv)) return *code;
  const std::vector<std::string_view> args(argv, argv + argc);
  return quendarholm_launcher::run(args);
}
