// Error propagation in one word for functions returning std::expected.
//
//   std::expected<Config, FsError> load(const std::filesystem::path& p) {
//     auto text = QH_TRY(read_text_file(p));   // returns the error early
//     ...
//   }
//
// QH_CO_TRY is the same for coroutines (co_return of the error). QH_TRY_VOID
// and QH_CO_TRY_VOID take a std::expected whose value is not needed (mostly
// std::expected<void, E>). QH_TRY and QH_CO_TRY use the GNU
// statement-expression extension that g++ and clang accept.
//
//   QH_CO_TRY_VOID(co_await session::download_verified(session, std::move(file)));
//   auto object = QH_CO_TRY(read_settings_for_update(path));
//
// The project's one way: where a failure goes up unchanged (same error
// type), write QH_TRY, never the three-line `if (!x) return
// std::unexpected(x.error());`. Where the error is turned into another type
// or text on the way up, write that conversion out. One exception: g++ 12
// stops with an internal error on a co_await inside a statement expression,
// so an awaited value is taken into a variable and its forward is written
// out (`auto r = co_await f(); if (!r) co_return std::unexpected(r.error());`);
// QH_CO_TRY_VOID has no statement expression and takes a co_await.
#pragma once

#include <expected>
#include <utility>

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

#define QH_TRY(expr)                                                   \
  __extension__({                                                      \
    auto&& qh_try_result_ = (expr);                                    \
    if (!qh_try_result_.has_value())                                   \
      return std::unexpected(std::move(qh_try_result_).error());       \
    std::move(qh_try_result_).value();                                 \
  })

#define QH_TRY_VOID(expr)                                              \
  do {                                                                 \
    auto&& qh_try_result_ = (expr);                                    \
    if (!qh_try_result_.has_value())                                   \
      return std::unexpected(std::move(qh_try_result_).error());       \
  } while (false)

#define QH_CO_TRY(expr)                                                \
  __extension__({                                                      \
    auto&& qh_try_result_ = (expr);                                    \
    if (!qh_try_result_.has_value())                                   \
      co_return std::unexpected(std::move(qh_try_result_).error());    \
    std::move(qh_try_result_).value();                                 \
  })

#define QH_CO_TRY_VOID(expr)                                           \
  do {                                                                 \
    auto&& qh_try_result_ = (expr);                                    \
    if (!qh_try_result_.has_value())                                   \
      co_return std::unexpected(std::move(qh_try_result_).error());    \
  } while (false)
