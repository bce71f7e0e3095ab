/*
 * Turns the settings and scenarios sections of the lights store into popup rows that carry the
 * stored ids.
 */
#include "admin/alarm/light_rows.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/lumivanta_module.h"

namespace admin {

void FillLightRows(ui::PopupMenu& popup, const std::string& selected) {
  const xml::Document& lights = LumivantaModule::Module().LumivantaLightXML;
  popup.AddRow("No lights", "");
  // Row 0 already exists here, so the empty choice needs nothing from the store.
  if (selected.empty()) popup.SetListIndex(0);
  for (const auto& [section, kind] :
       {std::pair{"mysettings", "setting"}, std::pair{"myscenarios", "scenario"}}) {
    const xml::Node parent = lights.FirstElement(std::string("//") + section);
    if (!parent) throw std::runtime_error(std::string("the lights store has no ") + section);
    for (const xml::Node& row : parent.ElementChildren(kind))
      popup.AddRow(row.Attribute("name"), row.Attribute("id"));
  }
  // Another choice waits until both sections are in, because the last match wins.
  if (!selected.empty())
    popup.SetListIndex(popup.FindRowTag(selected, {.ignoring_case = true, .last = true}));
}

}  // namespace admin
