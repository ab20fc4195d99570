// The interface's colours by what they are for. A tone at another alpha is
// written from its name: `palette::kAccent.at(0.4f)`.
//
//   div().border(1, to_rgba(palette::kBorder)).text_color(to_rgba(palette::kText));
//   palette::accent_hover_border(v);   // mix_color(kBorder, kAccent.at(0.4f), v): the grey-to-accent hover border
#pragma once

#include "qh_ui/widgets/color.hpp"

namespace qh_ui::palette {

using widgets::Color;

// The accent (orange) and its lighter and darker steps.
inline constexpr Color kAccent = Color::hex(0xF97316);
inline constexpr Color kAccentLight = Color::hex(0xFB923C);
inline constexpr Color kAccentDark = Color::hex(0xEA580C);
// The second accent (violet: settings).
inline constexpr Color kViolet = Color::hex(0x8B5CF6);

inline constexpr Color kWhite = Color::hex(0xFFFFFF);
inline constexpr Color kBlack = Color::hex(0x000000);

// Text: main, secondary, dimmed.
inline constexpr Color kText = Color::hex(0xFAFAFA);
inline constexpr Color kMuted = Color::hex(0xA1A1AA);
inline constexpr Color kDim = Color::hex(0x52525B);

// Borders at rest and hovered.
inline constexpr Color kBorder = Color::hex(0x262626);
inline constexpr Color kBorderHover = Color::hex(0x404040);

// Errors and danger, from light to deep.
inline constexpr Color kDangerPale = Color::hex(0xFCA5A5);
inline constexpr Color kDangerLight = Color::hex(0xF87171);
inline constexpr Color kDanger = Color::hex(0xEF4444);
inline constexpr Color kDangerDark = Color::hex(0xDC2626);
inline constexpr Color kDangerDeep = Color::hex(0xB91C1C);

inline constexpr Color kSuccess = Color::hex(0x22C55E);
inline constexpr Color kSuccessDark = Color::hex(0x16A34A);
inline constexpr Color kWarning = Color::hex(0xFBBF24);

// The contact services' own colours.
inline constexpr Color kDiscord = Color::hex(0x5865F2);
inline constexpr Color kDiscordDark = Color::hex(0x4752C4);
inline constexpr Color kTelegram = Color::hex(0x0088CC);

// Surfaces, darkest first: the window, panels and cards.
inline constexpr Color kSurfaceWindow = Color::hex(0x0A0A0A);
inline constexpr Color kSurfaceDeep = Color::hex(0x0D0D0D);
inline constexpr Color kSurfaceSunken = Color::hex(0x0F0F0F);
inline constexpr Color kSurfacePanel = Color::hex(0x111111);
inline constexpr Color kSurfaceButton = Color::hex(0x121212);
inline constexpr Color kSurfaceField = Color::hex(0x141414);
inline constexpr Color kSurfaceCard = Color::hex(0x151515);
inline constexpr Color kSurfaceRaised = Color::hex(0x1A1A1A);

// Borders that turn from the resting grey to `tone` as the pointer comes
// (hover 0..1); most turn to the accent at 0.4.
[[nodiscard]] inline Color hover_border(Color tone, float hover) { return widgets::mix_color(kBorder, tone, hover); }
[[nodiscard]] inline Color accent_hover_border(float hover) { return hover_border(kAccent.at(0.4f), hover); }

}  // namespace qh_ui::palette
