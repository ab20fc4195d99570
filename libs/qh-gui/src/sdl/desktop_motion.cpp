// GNOME's animation setting through GSettings, looked up without aborting
// when the schema is missing (g_settings_new would).
#include "desktop_motion.hpp"

#include <gio/gio.h>

namespace qh_gui::detail {

bool desktop_prefers_reduced_motion() {
  constexpr const char* kSchema = "org.gnome.desktop.interface";
  constexpr const char* kKey = "enable-animations";
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (schema == nullptr) return false;
  const bool has_key = g_settings_schema_has_key(schema, kKey) != 0;
  g_settings_schema_unref(schema);
  if (!has_key) return false;
  GSettings* settings = g_settings_new(kSchema);
  const bool enabled = g_settings_get_boolean(settings, kKey) != 0;
  g_object_unref(settings);
  return !enabled;
}

}  // namespace qh_gui::detail
