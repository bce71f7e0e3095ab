// The scheduler's timers as the module holds them: the minute scheduler and the scenario players.
#pragma once

#include "scheduler/scenario_timer.h"
#include "scheduler/schedule_timer.h"
