// Everything of namespace qh_paths::node in one include: the application
// directories, file errors and file helpers, text conversion and the path rules.
//
//   #include <qh_paths/node.hpp>
//   auto paths = QH_TRY(qh_paths::node::AppPaths::resolve());
//   QH_TRY_VOID(qh_paths::node::write_atomic(paths.data_dir / "settings.json", text));
#pragma once

#include <qh_paths/app_paths.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/fs_error.hpp>
#include <qh_paths/path_rules.hpp>
#include <qh_paths/text.hpp>
