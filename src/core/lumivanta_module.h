// The state of the central module that the stores live in. Start-up adds the module's other
// properties.
#pragma once

#include <filesystem>

#include "core/xml_document.h"

namespace LumivantaModule {

struct State {
  xml::Document LumivantaLightXML;
  std::filesystem::path LumivantaLightXMLFile;
  xml::Document AlarmXML;
  std::filesystem::path AlarmXMLFile;
  std::filesystem::path Alarmrecloc;
  // A store whose file must not be written this run: its file failed to load and could not be
  // moved aside, it lacks its root element, or a restored file waits for the next start.
  bool LumivantaLightXMLSaveBlocked = false;
  bool AlarmXMLSaveBlocked = false;
};

}  // namespace LumivantaModule
