/*
 * Keeps one pointer to the installed state; each ScopedModule remembers the pointer it replaced,
 * so nested ones must end in reverse order.
 */
#include "core/lumivanta_module.h"

#include <stdexcept>

namespace LumivantaModule {

namespace {
State* installed = nullptr;
}

State::State() = default;
State::~State() = default;

State& Module() {
  if (installed == nullptr) throw std::logic_error("no module state installed");
  return *installed;
}

ScopedModule::ScopedModule(State& state) : previous_(installed) {
  installed = &state;
}

ScopedModule::~ScopedModule() {
  installed = previous_;
}

}  // namespace LumivantaModule
