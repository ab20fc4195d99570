// The texts of the add-on error.
#include "qh_addons/error.hpp"

#include "qh_base/overloaded.hpp"

namespace qh_addons::service {

// Add-on errors reach the log through this text; the List, Download and Io kinds bring their own
// wording along, which passes through unchanged.
std::string to_string(const AddonError& error) {
  using E = AddonError;
  // There is no catch-all handler, so a new error kind fails to compile until it gets a text here.
  return std::visit(qh_base::Overloaded{
                        [](const E::NotInSignedList&) { return std::string("Аддон не найден в подписанном списке"); },
                        [](const E::InvalidFileName& e) { return "Некорректное имя файла аддона: " + e.name; },
                        [](const E::List& e) { return e.text; },
                        [](const E::Download& e) { return e.text; },
                        [](const E::Io& e) { return e.error.to_string(); },
                        [](const E::Cancelled&) { return std::string("Cancelled"); },
                    },
                    error.kind);
}

}  // namespace qh_addons::service
