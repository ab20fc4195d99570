// Overloaded: a set of lambdas as one visitor for std::visit.
//
//   std::visit(qh_base::Overloaded{[](const A&) { ... }, [](const B&) { ... }}, variant);
#pragma once

namespace qh_base {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace qh_base
