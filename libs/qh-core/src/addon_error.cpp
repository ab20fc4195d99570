#include <qh_core/addon_error.hpp>

namespace qh_core {

CommandError addon_error_text(const qh_addons::service::AddonError& error) {
  using qh_addons::service::AddonError;
  if (error.is<AddonError::Cancelled>()) return CommandError::make(ErrorKind::Cancelled, "Cancelled");
  std::string text = qh_addons::service::to_string(error);
  if (error.is<AddonError::NotInSignedList>() || error.is<AddonError::InvalidFileName>())
    return error_text(ErrorKind::InvalidRequest, std::move(text));
  return error_text(ErrorKind::Network, std::move(text));
}

}  // namespace qh_core
