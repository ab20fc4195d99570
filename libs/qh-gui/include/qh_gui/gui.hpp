// The whole interface framework: application, entities, views, windows,
// tasks, timers, channels and actions. Platforms: sdl_platform.hpp (real
// windows) and headless.hpp (tests on virtual time).
#pragma once

#include "qh_gui/animation.hpp"
#include "qh_gui/app.hpp"
#include "qh_gui/background.hpp"
#include "qh_gui/channel.hpp"
#include "qh_gui/element.hpp"
#include "qh_gui/element_state.hpp"
#include "qh_gui/entity.hpp"
#include "qh_gui/geometry.hpp"
#include "qh_gui/input.hpp"
#include "qh_gui/layout.hpp"
#include "qh_gui/platform.hpp"
#include "qh_gui/scene.hpp"
#include "qh_gui/services.hpp"
#include "qh_gui/style.hpp"
#include "qh_gui/subscription.hpp"
#include "qh_gui/task.hpp"
#include "qh_gui/text_input.hpp"
#include "qh_gui/view.hpp"
#include "qh_gui/window.hpp"
#include "qh_gui/window_options.hpp"
