// The UnitStatusReport: a unit's channel levels and power as the JSON text posted to the status
// forwarding URL.
#pragma once

#include <string>

#include "core/xml_document.h"
#include "platform/clock.h"
#include "units/unit_command_packet.h"

namespace LumivantaReporter {

// The 23-line document for the level frame of `unit` (its mac, name and the watt of its first
// twelve child elements) reported from `address` at `now`. Text values are JSON-escaped. Throws
// std::invalid_argument when the unit has fewer than twelve child elements.
std::string UnitStatusReport(const xml::Node& unit, const std::string& address,
                             const units::UnitCommandPacket& frame,
                             const platform::LocalDateTime& now);

// "2015-03-07T18:05:09+01:00": the offset from GMT in whole hours.
std::string ReportTimestamp(const platform::LocalDateTime& time);

}  // namespace LumivantaReporter

namespace units {

// A number in its shortest decimal form with at most seven significant digits: no point for
// whole values, no trailing zeros ("0", "40.4", "3.75").
std::string FormatDecimal(double value);

}  // namespace units
