// The line of askers for the StatusExchange: one holds the turn, the others wait in the order
// they came. Used under the module lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace units {

class StatusTurns {
 public:
  using Ticket = std::uint64_t;

  // Joins the line. When nobody holds the turn the new ticket holds it at once (`granted` never
  // runs); otherwise `granted` runs when the turn passes to it, on the thread that gave it up.
  Ticket Join(std::function<void()> granted);
  // Gives the turn up, or the place in line; the next in line gets the turn.
  void Leave(Ticket ticket);
  bool Holds(Ticket ticket) const { return ticket != 0 && holder_ == ticket; }

 private:
  Ticket next_ = 1;
  Ticket holder_ = 0;
  std::deque<std::pair<Ticket, std::function<void()>>> line_;
};

}  // namespace units
