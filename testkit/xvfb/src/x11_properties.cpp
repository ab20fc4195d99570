/*
 * Reads a window property that holds a list of atoms and returns their names in order, or an empty
 * list when the property cannot be read.
 */
#include "qh_testkit/x11_properties.hpp"

#include <X11/Xatom.h>

namespace qh_testkit {

std::vector<std::string> atom_names(Display* d, Window w, const char* property) {
  std::vector<std::string> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length of 64 counts 32-bit units, so at most 64 atoms are fetched. Asking for XA_ATOM
  // means a property of another type yields no items.
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return out;
  }
  const auto* atoms = reinterpret_cast<const Atom*>(data);
  for (unsigned long i = 0; i < count; ++i) {
    if (char* name = XGetAtomName(d, atoms[i])) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  XFree(data);
  return out;
}

}  // namespace qh_testkit
