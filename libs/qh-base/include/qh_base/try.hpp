// Error propagation in one word for functions returning std::expected.
//
//   std::expected<Config, FsError> load(const std::filesystem::path& p) {
//     auto text = QH_TRY(read_text_file(p));   // returns the error early
//     ...
//   }
//
// QH_CO_TRY is the same for coroutines (co_return of the error); QH_TRY_VOID
// takes a std::expected<void, E>. They use the GNU statement-expression
// extension that g++ and clang accept.
//
// The project's one way: where a failure goes up unchanged (same error
// type), write QH_TRY, never the three-line `if (!x) return
// std::unexpected(x.error());`. Where the error is turned into another type
// or text on the way up, write that conversion out.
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
