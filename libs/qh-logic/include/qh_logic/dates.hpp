// Russian reading form of year-month-day dates.
//
//   format_date_ru("2024-03-05")   // "5 марта 2024"
//   format_date_ru("05.03.2024")   // "05.03.2024" (any other text passes unchanged)
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qh_logic::dates {

// The twelve month names in the genitive case, January first.
inline constexpr std::array<std::string_view, 12> MONTHS_GENITIVE = {
    "января", "февраля", "марта",    "апреля",  "мая",    "июня",
    "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

// "YYYY-MM-DD" (surrounding space characters allowed) as "D <month> YYYY"; any text
// that does not match, or names a month outside 1..12, comes back unchanged.
[[nodiscard]] std::string format_date_ru(std::string_view text);

}  // namespace qh_logic::dates
