// The environment a program started from inside an AppImage hands to another
// program: the AppImage's library and module variables removed, and, when
// APPDIR names the AppImage's mount folder, every trace of that folder.
//
//   auto env = without_appimage_entries(current_environment());
//   // APPDIR=/tmp/.mount_x, PATH=/tmp/.mount_x/usr/bin:/usr/bin  ->  PATH=/usr/bin, no APPDIR
#pragma once

#include <qh_platform/process.hpp>

namespace qh_platform::process {

// Removes LD_LIBRARY_PATH, LD_PRELOAD, GDK_PIXBUF_MODULE_FILE, GIO_MODULE_DIR,
// GSETTINGS_SCHEMA_DIR, QT_PLUGIN_PATH, PYTHONHOME, PYTHONPATH and PERLLIB.
// When the list's APPDIR is set and not empty, also OWD, ARGV0, APPDIR and
// APPIMAGE, and the PATH and XDG_DATA_DIRS entries that begin with the
// APPDIR value. Every other variable keeps its value and place.
[[nodiscard]] EnvList without_appimage_entries(EnvList env);

// True when the list names a running AppImage (APPIMAGE or APPDIR set and not empty).
[[nodiscard]] bool is_appimage_environment(const EnvList& env);

}  // namespace qh_platform::process
