/*
 * Plays stored light scenarios: each player is a repeating timer that counts ticks and applies the
 * event whose offset equals the count. The list owns the players and finds them by id, ignoring
 * case. Starting a scenario reloads its player from the XML, so edits take effect and play begins
 * at tick 0. Reaching the end of the last pass, or a stop, turns the timer off, and that mode is
 * also what tells whether a scenario is playing.
 */
#include "scheduler/scenario_timer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/text_values.h"
#include "platform/clock.h"
#include "platform/whole_number.h"

namespace scheduler {
namespace {

// A stored number read as Val does, then truncated to a whole number.
std::int64_t WholeNumber(std::string_view text) {
  constexpr std::int64_t kLimit = 9'000'000'000'000'000'000;
  return platform::SaturatedWholeNumber<std::int64_t>(core::Val(text), -kLimit, kLimit);
}

// The platform's tick counter: sixtieths of a second.
std::int64_t Ticks() {
  // Multiplying first keeps the fraction: 500000 microseconds give 30 ticks, where dividing first
  // would give 0.
  return platform::Microseconds() * 60 / 1000000;
}

}  // namespace

ScenarioTimer::ScenarioTimer(platform::EventLoop& loop, std::string scenario_id,
                             const ApplyLightSetting& apply)
    : platform::Timer(loop), ID(std::move(scenario_id)), apply_(apply) {
  Action = [this] { Event_Action(); };
}

void ScenarioTimer::Load(const xml::Node& scenario) {
  // Stopped first, because SetPeriod restarts the countdown of a running timer, and no tick should
  // be due while the events are replaced.
  SetMode(Mode::Off);
  const std::int64_t period = WholeNumber(scenario.Attribute("period"));
  SetPeriod(static_cast<int>(std::clamp<std::int64_t>(period, 0, std::numeric_limits<int>::max())));
  ID = scenario.Attribute("id");
  Counter = 0;
  dur = WholeNumber(scenario.Attribute("dur"));
  loops = WholeNumber(scenario.Attribute("loops"));
  loopcounter = 0;
  events.clear();
  dims.clear();
  for (const xml::Node& event : scenario.ElementChildren()) {
    const std::string offset = event.Attribute("offset");
    // The key is the offset's text, later compared with std::to_string(Counter): "5" is played at
    // tick 5, "05" never. Of two events with the same offset, the last one stays.
    events[offset] = event.Attribute("t_id");
    dims[offset] = event.Attribute("dim");
  }
  // A period of 0 would tick as fast as the loop can go.
  if (period >= 1) SetMode(Mode::Multiple);
}

void ScenarioTimer::Event_Action() {
  const std::string key = std::to_string(Counter);
  if (const auto event = events.find(key); event != events.end() && apply_) {
    try {
      // The stored dim is scaled so that 250 becomes 1.0 and 125 becomes 0.5.
      apply_(event->second, core::Val(dims[key]) / 250.0);
      Tocks = Ticks();
    } catch (...) {
      // A failing event must not hold the scenario at this tick.
    }
  }
  ++Counter;
  // Ticks run from 0 to dur inclusive, and loops counts the repeats after the first pass: dur 3
  // and loops 2 make three passes of four ticks.
  if (Counter > dur) {
    if (loopcounter < loops) {
      ++loopcounter;
      Counter = 0;
    } else {
      Tocks = 0;
      SetMode(Mode::Off);
    }
  }
}

void ScenarioTimerList::CreatePlayers(platform::EventLoop& loop, const xml::Document& lights) {
  loop_ = &loop;
  for (const xml::Node& scenario : lights.Elements("//myscenarios/scenario"))
    Add(scenario.Attribute("id"));
}

ScenarioTimer& ScenarioTimerList::Add(std::string_view scenario_id) {
  // CreatePlayers must have run first, as it supplies the loop.
  if (loop_ == nullptr) throw std::logic_error("scenario players have no loop yet");
  auto player = std::make_shared<ScenarioTimer>(*loop_, std::string(scenario_id), SetLightSetting);
  // Replaces the constructor's Action. The lock keeps the player alive through a tick even if it
  // is removed meanwhile; capturing a shared_ptr instead would make the player own itself and
  // never be freed.
  player->Action = [weak = std::weak_ptr<ScenarioTimer>(player)] {
    if (const auto self = weak.lock()) self->Event_Action();
  };
  players_.push_back(std::move(player));
  return *players_.back();
}

void ScenarioTimerList::Remove(std::string_view scenario_id) {
  std::erase_if(players_, [&](const std::shared_ptr<ScenarioTimer>& player) {
    if (!xml::NamesEqualIgnoringCase(player->ID, scenario_id)) return false;
    // Switched off explicitly, since a tick in progress may still hold the player after it leaves
    // the list.
    player->SetMode(platform::Timer::Mode::Off);
    return true;
  });
}

// The pointers are borrowed from players_ and hold only until the player is removed.
std::vector<ScenarioTimer*> ScenarioTimerList::PlayersOf(std::string_view scenario_id) const {
  std::vector<ScenarioTimer*> found;
  for (const auto& player : players_)
    if (xml::NamesEqualIgnoringCase(player->ID, scenario_id)) found.push_back(player.get());
  return found;
}

ScenarioTimer* ScenarioTimerList::Find(std::string_view scenario_id) const {
  const auto found = PlayersOf(scenario_id);
  return found.empty() ? nullptr : found.front();
}

bool ScenarioTimerList::IsPlaying(std::string_view scenario_id) const {
  const auto found = PlayersOf(scenario_id);
  return std::any_of(found.begin(), found.end(), [](const ScenarioTimer* player) {
    return player->GetMode() == platform::Timer::Mode::Multiple;
  });
}

void ScenarioTimerList::StartLumivantaLightScenario(const xml::Document& lights,
                                                    std::string_view id) {
  const xml::Node scenarios = lights.FirstElement("//myscenarios");
  if (!scenarios) return;
  // Stored ids are unique; should two scenarios still share one, each keeps a player of its own.
  std::size_t match = 0;
  for (const xml::Node& scenario : scenarios.ElementChildren()) {
    if (!xml::NamesEqualIgnoringCase(scenario.Attribute("id"), id)) continue;
    // Looked up anew for each match, since Add may have grown the list. With one player and two
    // scenarios sharing the id, the first reuses it and the second gets a new one.
    const auto players = PlayersOf(id);
    ScenarioTimer& player =
        match < players.size() ? *players[match] : Add(scenario.Attribute("id"));
    ++match;
    player.Load(scenario);
  }
}

void ScenarioTimerList::StopLumivantaLightScenario(std::string_view id) {
  for (ScenarioTimer* player : PlayersOf(id)) player->SetMode(platform::Timer::Mode::Off);
}

}  // namespace scheduler
