// Internal state of an App.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "qh_gui/app.hpp"
#include "qh_gui/detail/executor.hpp"
#include "qh_gui/platform.hpp"
#include "qh_gui/window.hpp"

namespace qh_gui::detail {

// Gathers the state behind one App: its platform, executor, globals, event subscriptions, queued
// effects, actions and windows. Subscriptions are filed by entity, and actions and globals by
// type. Events and actions travel as untyped pointers beside a type_index, so a callback has to be
// paired with the right type before it casts.
struct ObserverEntry {
  std::uint64_t id = 0;
  bool active = true;
  std::function<void(App&)> fn;
};

struct HandlerEntry {
  std::uint64_t id = 0;
  bool active = true;
  std::type_index type;
  std::function<void(const void*, App&)> fn;
};

struct Effect {
  enum class Kind : std::uint8_t { Notify, Emit };
  Kind kind;
  EntityId entity;
  std::type_index type = typeid(void);
  std::shared_ptr<const void> event;
};

struct ActionInfo {
  std::type_index type;
  std::function<std::shared_ptr<const void>()> make;
};

struct AppCore {
  App* app = nullptr;
  std::unique_ptr<Platform> platform;
  std::shared_ptr<Inbox> inbox;
  // Members are destroyed in reverse order, so the windows go first, then the executor, and the
  // inbox and platform after it.
  std::unique_ptr<Executor> executor;

  std::unordered_map<std::type_index, std::shared_ptr<void>> globals;

  // Both counters start at 1, so the default id 0 of an entry never equals one taken from here.
  EntityId next_entity = 1;
  std::uint64_t next_subscription = 1;
  // Entries are shared, so a copied list still sees a change to an entry's active flag.
  std::map<EntityId, std::vector<std::shared_ptr<ObserverEntry>>> observers;
  std::map<EntityId, std::vector<std::shared_ptr<HandlerEntry>>> handlers;
  std::deque<Effect> effects;
  std::set<EntityId> pending_notify;
  int update_depth = 0;
  bool flushing = false;

  // std::less<> allows lookup by string_view without building a std::string.
  std::map<std::string, ActionInfo, std::less<>> actions;
  std::unordered_map<std::type_index, std::vector<std::function<void(const void*, DispatchPhase, App&)>>>
      action_handlers;

  std::map<WindowId, std::unique_ptr<Window>> windows;
  WindowId next_window = 1;

  std::string app_id;
  std::string app_name;
  bool reduced_motion = false;
  float scale = 1.0f;
  bool quitting = false;
  // The open native dialogs, each with whether a window of it is on screen.
  std::map<std::uint64_t, bool> native_dialogs;
  std::uint64_t next_native_dialog = 1;

  void flush_effects();
  void entity_released(EntityId id);
};

}  // namespace qh_gui::detail
