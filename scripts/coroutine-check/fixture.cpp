// Shapes of arguments inside co_await operands. A line marked "flagged" is one
// the coroutine argument check must report; every other line must pass. Built
// with g++ 12 and run, the program prints each case's constructions minus
// destructions: the flagged cases are the ones that end at -1.
#include <coroutine>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

int live = 0;

struct Tracked {
  Tracked() { ++live; }
  Tracked(const Tracked&) { ++live; }
  Tracked(Tracked&&) noexcept { ++live; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
};

struct Task {
  struct promise_type {
    std::coroutine_handle<> next;
    Task get_return_object() { return Task{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        return h.promise().next ? h.promise().next : std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_value(int v) { value = v; }
    void unhandled_exception() {}
    int value = 0;
  };
  explicit Task(std::coroutine_handle<promise_type> h) : handle(h) {}
  Task(Task&& other) noexcept : handle(std::exchange(other.handle, {})) {}
  ~Task() {
    if (handle) handle.destroy();
  }
  bool await_ready() { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) {
    handle.promise().next = caller;
    return handle;
  }
  int await_resume() { return handle.promise().value; }
  std::coroutine_handle<promise_type> handle;
};

struct Plain { int n = 1; Tracked t{}; };               // aggregate, non-trivial destructor
struct Nested { Plain p; };                              // aggregate around one
struct Built { Built() = default; int n = 1; Tracked t{}; };  // declared constructor: no aggregate
struct Holder { Built b; int n = 0; };                   // aggregate whose member has a constructor
struct Trivial { int a = 0; int b = 0; };                // aggregate, trivial destructor
struct FromInt { FromInt(int v) : n(v) {} int n; Tracked t{}; };  // made by a converting constructor
struct Awaiter {                                          // an aggregate awaiter that owns something
  Tracked t;
  bool await_ready() { return true; }
  void await_suspend(std::coroutine_handle<>) {}
  int await_resume() { return 1; }
};

Plain make_plain() { return Plain{}; }
Task by_value(int, Plain) { co_return 1; }
Task by_ref(int, const Plain&) { co_return 1; }
Task defaulted(int, Plain p = {}) { (void)p; co_return 1; }
Task defaulted_built(int, Built b = {}) { (void)b; co_return 1; }
Task nested(Nested) { co_return 1; }
Task built(Built) { co_return 1; }
Task holder(Holder) { co_return 1; }
Task trivial(Trivial) { co_return 1; }
Task number(int n) { co_return n; }
Task not_a_coroutine(Plain p) { return by_value(1, std::move(p)); }
Task from_int(FromInt) { co_return 1; }
Task text(std::string) { co_return 1; }
Task shared(std::shared_ptr<const Tracked>) { co_return 1; }
template <class F> Task call(F f) { f(); co_return 1; }
template <class F> Task await_call(F f) { co_return co_await f(); }
struct Object { Task method(Plain) { co_return 1; } };

Task shape(int n) {
  int r = 0;
  switch (n) {
    case 0: co_await by_value(1, Plain{}); break;  // flagged
    case 1: co_await by_value(1, {}); break;  // flagged
    case 2: co_await by_value(1, Plain{.n = 3}); break;  // flagged
    case 3: co_await defaulted(1); break;  // flagged
    case 4: { Plain p{}; co_await by_value(1, std::move(p)); } break;
    case 5: co_await by_value(1, make_plain()); break;
    case 6: { auto task = by_value(1, Plain{}); co_await std::move(task); } break;
    case 7: co_await by_value(1, Plain()); break;
    case 8: co_await by_ref(1, Plain{}); break;  // flagged
    case 9: co_await nested(Nested{}); break;  // flagged
    case 10: co_await built(Built{}); break;
    case 11: co_await built({}); break;
    case 12: co_await defaulted_built(1); break;
    case 13: co_await holder(Holder{}); break;  // flagged
    case 14: co_await trivial(Trivial{1, 2}); break;
    case 15: co_await number(Plain{}.n); break;  // flagged
    case 16: co_await Awaiter{}; break;  // flagged
    case 17: co_await not_a_coroutine(Plain{}); break;  // flagged
    case 18: { Object o; co_await o.method(Plain{}); } break;  // flagged
    case 19: r = co_await by_value(1, Plain{}); break;  // flagged
    case 20: r = 1 + co_await by_value(1, {}); break;  // flagged
    case 21: if (co_await number(1)) { co_await by_value(1, Plain{}); } break;  // flagged
    case 22: { Tracked t; co_await call([t] { (void)t; }); } break;  // flagged
    case 23: { Tracked t; co_await call([&t] { (void)t; }); } break;
    case 24: { Plain p; co_await by_value(1, p); } break;
    case 25: co_await call([] { Plain p{}; (void)p; return Plain{}; }); break;
    case 26: co_await by_value(1, Plain(2, Tracked{})); break;  // flagged
    case 27: co_await number(static_cast<int>(std::vector<Tracked>(2).size())); break;
    case 28: { Plain p = Plain{}; co_await by_value(1, std::move(p)); } break;
    case 29: co_await from_int(3); break;
    case 30: co_await text("converted"); break;
    case 31: { auto p = std::make_shared<Tracked>(); co_await shared(p); } break;
    case 32: co_await await_call([]() -> Task { co_return co_await by_value(1, Plain{}); }); break;  // flagged
    case 33: co_await await_call([]() -> Task { auto p = Plain{}; co_return co_await by_value(1, std::move(p)); }); break;
    default: break;
  }
  co_return r;
}

}  // namespace

int main() {
  for (int n = 0; n <= 33; ++n) {
    live = 0;
    {
      Task task = shape(n);
      task.handle.resume();
    }
    std::printf("%d %d\n", n, live);
  }
}
