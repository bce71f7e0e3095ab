// Owned<T>: sole ownership of a T that the owner's header only declares.
//
// The module state owns objects of the subsystems above core (sockets, timers, threads) while
// core sees none of their types. A std::unique_ptr<T> needs T complete wherever its owner is
// destroyed; Owned<T> instead learns how to destroy the object where it is made, from the
// std::unique_ptr<U> it is assigned, so only that place needs the complete type:
//
//   core::Owned<units::UDPSock1> MyUDPSock1;                     // in the owner, T declared only
//   state.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);  // where T is complete
//
// Otherwise it is a std::unique_ptr: move-only, empty by default, reset() and get() as usual.
#pragma once

#include <concepts>
#include <memory>

namespace core {

template <class T>
class OwnedDeleter {
 public:
  constexpr OwnedDeleter() noexcept = default;
  template <class U>
  requires std::convertible_to<U*, T*> OwnedDeleter(std::default_delete<U>)
  noexcept : destroy_([](T* object) { delete static_cast<U*>(object); }) {}

  void operator()(T* object) const { destroy_(object); }

 private:
  void (*destroy_)(T*) = nullptr;  // only ever called with an object, which sets it
};

template <class T>
using Owned = std::unique_ptr<T, OwnedDeleter<T>>;

}  // namespace core
