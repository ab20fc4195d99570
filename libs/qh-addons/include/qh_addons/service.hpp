// Everything of namespace qh_addons::service in one include: the add-on error, the
// signed add-on list, the add-on context, the rules of add-on files in the mods
// folder, and the operations on add-ons.
//
//   #include <qh_addons/service.hpp>
//   auto listing = co_await qh_addons::service::list_addons(context, game_dir);
//   auto done = co_await qh_addons::service::install_addon(context, game_dir, "sodium-extra", progress);
//   if (!done) show(qh_addons::service::to_string(done.error()));
#pragma once

#include <qh_addons/addon_files.hpp>
#include <qh_addons/addon_list.hpp>
#include <qh_addons/context.hpp>
#include <qh_addons/error.hpp>
#include <qh_addons/operations.hpp>
#include <qh_addons/reconcile.hpp>
