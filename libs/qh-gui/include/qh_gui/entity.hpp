// Entities: values owned by the application, reached through handles, that
// tell their observers when they change.
//
//   struct Counter { int n = 0; };
//   qh_gui::Entity<Counter> c = cx.new_entity<Counter>([](auto&) { return Counter{}; });
//   qh_gui::Subscription s = cx.observe(c, [](qh_gui::Entity<Counter> e, qh_gui::App&) {
//     // runs after the update below has returned: e.read().n == 1
//   });
//   c.update(cx, [](Counter& v, qh_gui::Context<Counter>& cx) { ++v.n; cx.notify(); });
//
// Entity<T> is a strong handle (shared); WeakEntity<T> does not keep the value
// alive, and its update does nothing once the value is released. Notifications
// and events are delivered after the outermost update returns, in the order
// they were made; several notifies of one entity in that time reach its
// observers once.
#pragma once

#include <cstdio>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "qh_gui/app.hpp"

namespace qh_gui {

namespace detail {

struct EntityCellBase {
  EntityCellBase(EntityId i, std::weak_ptr<AppCore> a) : id(i), app(std::move(a)) {}
  virtual ~EntityCellBase();
  EntityCellBase(const EntityCellBase&) = delete;
  EntityCellBase& operator=(const EntityCellBase&) = delete;

  EntityId id;
  std::weak_ptr<AppCore> app;
  bool leased = false;
};

template <class T>
struct EntityCell final : EntityCellBase {
  using EntityCellBase::EntityCellBase;
  std::optional<T> value;
};

[[noreturn]] void entity_double_lease(EntityId id);

template <class... A>
decltype(auto) last_of(A&... args) {
  return (std::get<sizeof...(A) - 1>(std::tie(args...)));
}

// Marks a cell as being updated for the scope of an update.
class Lease {
 public:
  Lease(App& app, EntityCellBase& cell) : m_app(app), m_cell(cell) {
    if (m_cell.leased) entity_double_lease(m_cell.id);
    m_cell.leased = true;
    m_app.begin_update();
  }
  ~Lease() {
    m_cell.leased = false;
    m_app.end_update();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

 private:
  App& m_app;
  EntityCellBase& m_cell;
};

}  // namespace detail

enum class EntityError : std::uint8_t { Released };

template <class T>
class WeakEntity;

template <class T>
class Entity {
 public:
  explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell) : m_cell(std::move(cell)) {}

  [[nodiscard]] EntityId id() const { return m_cell->id; }
  [[nodiscard]] WeakEntity<T> downgrade() const { return WeakEntity<T>(m_cell); }
  // The current value, for reading on the main thread.
  [[nodiscard]] const T& read() const { return *m_cell->value; }

  // `f(T&, Context<T>&)`; returns what f returns.
  template <class F>
  decltype(auto) update(App& cx, F&& f) const {
    detail::Lease lease(cx, *m_cell);
    Context<T> ctx(cx, m_cell);
    return std::forward<F>(f)(*m_cell->value, ctx);
  }

  [[nodiscard]] const std::shared_ptr<detail::EntityCell<T>>& cell() const { return m_cell; }

  friend bool operator==(const Entity& a, const Entity& b) { return a.m_cell == b.m_cell; }

 private:
  std::shared_ptr<detail::EntityCell<T>> m_cell;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(const std::shared_ptr<detail::EntityCell<T>>& cell) : m_cell(cell) {}

  [[nodiscard]] std::optional<Entity<T>> upgrade() const {
    if (auto c = m_cell.lock(); c && c->value) return Entity<T>(std::move(c));
    return std::nullopt;
  }
  [[nodiscard]] bool is_released() const { return m_cell.expired(); }

  // Updates the value if it still exists; once released it does nothing and
  // gives EntityError::Released, which callers may ignore.
  template <class F>
  auto update(App& cx, F&& f) const
      -> std::expected<std::invoke_result_t<F, T&, Context<T>&>, EntityError> {
    auto strong = upgrade();
    if (!strong) return std::unexpected(EntityError::Released);
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&, Context<T>&>>) {
      strong->update(cx, std::forward<F>(f));
      return {};
    } else {
      return strong->update(cx, std::forward<F>(f));
    }
  }

 private:
  std::weak_ptr<detail::EntityCell<T>> m_cell;
};

// What an entity's update, build or handler works with: the application plus
// operations on the entity itself.
template <class T>
class Context {
 public:
  Context(App& app, std::shared_ptr<detail::EntityCell<T>> cell) : m_app(app), m_cell(std::move(cell)) {}

  [[nodiscard]] App& app() const { return m_app; }
  [[nodiscard]] EntityId entity_id() const { return m_cell->id; }
  [[nodiscard]] WeakEntity<T> weak_entity() const { return WeakEntity<T>(m_cell); }
  [[nodiscard]] Entity<T> entity() const { return Entity<T>(m_cell); }

  // Tells the observers of this entity (and the windows that draw it) that it
  // changed.
  void notify() { m_app.notify_entity(m_cell->id); }
  // Sends `event` to this entity's subscribers of type E.
  template <class E>
  void emit(E event) {
    m_app.emit_event(m_cell->id, typeid(E), std::make_shared<const E>(std::move(event)));
  }

  // `f(T&, Entity<U>, Context<T>&)` after each notify of `other`, while this
  // entity exists.
  template <class U, class F>
  [[nodiscard]] Subscription observe(const Entity<U>& other, F f) {
    return m_app.add_observer(other.id(), [self = weak_entity(), o = other.downgrade(), f = std::move(f)](App& cx) {
      auto strong_other = o.upgrade();
      if (!strong_other) return;
      (void)self.update(cx, [&](T& v, Context<T>& ctx) { f(v, *strong_other, ctx); });
    });
  }
  // `f(T&, Entity<U>, const E&, Context<T>&)` for each event E of `other`.
  template <class E, class U, class F>
  [[nodiscard]] Subscription subscribe(const Entity<U>& other, F f) {
    return m_app.add_event_handler(
        other.id(), typeid(E),
        [self = weak_entity(), o = other.downgrade(), f = std::move(f)](const void* ev, App& cx) {
          auto strong_other = o.upgrade();
          if (!strong_other) return;
          (void)self.update(cx, [&](T& v, Context<T>& ctx) { f(v, *strong_other, *static_cast<const E*>(ev), ctx); });
        });
  }

  // Like observe, bound to a window as well: `f(T&, Entity<U>, Window&,
  // Context<T>&)` runs only while that window exists (defined in window.hpp).
  template <class U, class F>
  [[nodiscard]] Subscription observe_in(WindowHandle window, const Entity<U>& other, F f);
  // Like subscribe, bound to a window: `f(T&, Entity<U>, const E&, Window&,
  // Context<T>&)` runs only while that window exists.
  template <class E, class U, class F>
  [[nodiscard]] Subscription subscribe_in(WindowHandle window, const Entity<U>& other, F f);

  // A listener that updates this entity: `f(T&, event..., EventContext&,
  // Context<T>&)` for any listener shape (a mouse event, a hover flag, a
  // focus change), run while the entity exists and skipped once it is gone.
  //
  //   div().on_click(cx.listener([](Panel& p, const MouseUpEvent&, EventContext&, Context<Panel>& cx) {
  //     p.open = !p.open;
  //     cx.notify();
  //   }));
  template <class F>
  [[nodiscard]] auto listener(F f) const {
    return [self = weak_entity(), f = std::move(f)](auto&&... args) {
      auto& event_cx = detail::last_of(args...);
      (void)self.update(event_cx.app(), [&](T& v, Context<T>& ctx) { f(v, args..., ctx); });
    };
  }

  // Spawns `f(WeakEntity<T>, App&)`, a callable returning a Task.
  template <class F>
  [[nodiscard]] auto spawn(F f) {
    return m_app.spawn([self = weak_entity(), f = std::move(f)](App& cx) { return f(self, cx); });
  }

 private:
  App& m_app;
  std::shared_ptr<detail::EntityCell<T>> m_cell;
};

template <class T, class F>
Entity<T> App::new_entity(F&& build) {
  auto cell = std::make_shared<detail::EntityCell<T>>(allocate_entity_id(), core_weak());
  {
    detail::Lease lease(*this, *cell);
    Context<T> ctx(*this, cell);
    cell->value.emplace(std::forward<F>(build)(ctx));
  }
  return Entity<T>(std::move(cell));
}

template <class U, class F>
Subscription App::observe(const Entity<U>& e, F&& f) {
  return add_observer(e.id(), [o = e.downgrade(), f = std::forward<F>(f)](App& cx) {
    if (auto strong = o.upgrade()) f(*strong, cx);
  });
}

template <class E, class U, class F>
Subscription App::subscribe(const Entity<U>& e, F&& f) {
  return add_event_handler(e.id(), typeid(E), [o = e.downgrade(), f = std::forward<F>(f)](const void* ev, App& cx) {
    if (auto strong = o.upgrade()) f(*strong, *static_cast<const E*>(ev), cx);
  });
}

}  // namespace qh_gui
