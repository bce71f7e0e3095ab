/*
 * Hands one turn along in order of arrival. A holder_ of 0 means that the turn is free, which no
 * ticket can be mistaken for because numbering starts at 1.
 */
#include "units/status_turns.h"

#include <algorithm>

namespace units {

StatusTurns::Ticket StatusTurns::Join(std::function<void()> granted) {
  const Ticket ticket = next_++;
  if (holder_ == 0) {
    holder_ = ticket;
  } else {
    line_.emplace_back(ticket, std::move(granted));
  }
  return ticket;
}

void StatusTurns::Leave(Ticket ticket) {
  if (holder_ != ticket) {
    std::erase_if(line_, [ticket](const auto& waiting) { return waiting.first == ticket; });
    return;
  }
  holder_ = 0;
  if (line_.empty()) return;
  auto [next, granted] = std::move(line_.front());
  line_.pop_front();
  holder_ = next;
  // Runs last, when the line is already up to date, so the callback holds the turn and may itself
  // call Leave.
  if (granted) granted();
}

}  // namespace units
