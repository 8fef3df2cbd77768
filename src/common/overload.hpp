#pragma once
// One visitor out of several lambdas, for std::visit over a variant:
//   std::visit(Overload{[](const A&) {...}, [](const B&) {...}}, value);

namespace quillmost {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace quillmost
