/*
 * Turns a captured exception into text for messages; the pointer must not be null, since
 * rethrowing a null one is undefined.
 */
#include "qh_sync/parallel.hpp"

namespace qh_sync::parallel::detail {

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace qh_sync::parallel::detail
