// What the self-update reports while it runs, and how it ends.
//
//   sink(qh_selfupdate::UpdateEvent::Progress{"Лаунчер актуален!", 50});   // splash progress
//   sink(qh_selfupdate::UpdateEvent::Notice{"Обновление отклонено: ..."}); // splash status
//   std::get_if<qh_selfupdate::UpdateOutcome::Started>(&outcome.value)->delay
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace qh_selfupdate {

struct UpdateEvent {
  struct Progress {
    std::string text{};
    std::uint8_t percent = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  struct Notice {
    std::string text{};
    friend bool operator==(const Notice&, const Notice&) = default;
  };
  std::variant<Progress, Notice> value;

  friend bool operator==(const UpdateEvent&, const UpdateEvent&) = default;
};

using UpdateSink = std::function<void(UpdateEvent)>;

struct UpdateOutcome {
  // Up to date, no version information, or the self-update is switched off.
  struct NoUpdate {
    friend bool operator==(const NoUpdate&, const NoUpdate&) = default;
  };
  // The installer runs; the launcher must quit after the delay.
  struct Started {
    std::chrono::milliseconds delay{0};
    friend bool operator==(const Started&, const Started&) = default;
  };
  // An acceptance check refused the installer; its text went out as a Notice.
  struct Refused {
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  // An error, for the caller to log and show.
  struct Failed {
    std::string text{};
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<NoUpdate, Started, Refused, Failed> value;

  friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;
};

}  // namespace qh_selfupdate
