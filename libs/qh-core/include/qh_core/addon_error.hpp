// The command error of a failed add-on operation.
//
//   auto e = qh_core::addon_error_text(AddonError{AddonError::NotInSignedList{}});
//   e.kind.code;   // ErrorKind::InvalidRequest; e.display "Аддон не найден в подписанном списке"
//
// A cancellation is Cancelled ("Cancelled"); an add-on missing from the signed
// list or with an unsafe file name is a refused request; every other failure
// is Network (the add-on failure kind), with the error's text.
#pragma once

#include <qh_addons/error.hpp>
#include <qh_core/command_error.hpp>

namespace qh_core {

[[nodiscard]] CommandError addon_error_text(const qh_addons::service::AddonError& error);

}  // namespace qh_core
