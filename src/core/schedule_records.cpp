/*
 * Creates or rewrites light schedules kept as attributes of schedule elements. One lambda writes
 * the same eight attributes in both cases, so a new schedule and an edited one hold the same set.
 */
#include "core/schedule_records.h"

#include <string>
#include <vector>

#include "core/record_id.h"
#include "core/xml_helper.h"
#include "platform/module_lock.h"

namespace LumivantaModule {

void AddEditLightSchedule(const xml::Document& lights, std::string_view id,
                          std::string_view setting, std::string_view name, std::string_view type,
                          std::string_view h, std::string_view m, std::string_view dim,
                          std::string_view sun, std::string_view offset) {
  platform::ExpectModuleLockHeld(__func__);
  const std::pair<const char*, std::string_view> values[] = {
      {"type", type}, {"setting", setting}, {"h", h},     {"m", m},
      {"name", name}, {"dim", dim},         {"sun", sun}, {"offset", offset}};
  auto write = [&](const xml::Node& schedule) {
    for (const auto& [attribute, value] : values) schedule.SetAttribute(attribute, value);
  };
  if (id.empty()) {
    xml::Node myschedules = XMLHelper::FindNodeNameInXMLDocument(lights, "myschedules");
    if (!myschedules) return;
    xml::Node schedule = XMLHelper::AddChildNodeToNode(myschedules, "schedule");
    // The search for a free id runs while this element still has none, so it cannot clash with
    // itself.
    schedule.SetAttribute("id", NewRecordId(lights, "Sch-"));
    write(schedule);
    return;
  }
  // Elements returns its own vector of handles, so the loop goes on although each SetAttribute
  // drops lookup maps of the document.
  for (const xml::Node& schedule : lights.Elements("//myschedules/schedule", "id", id)) {
    write(schedule);
  }
}

}  // namespace LumivantaModule
