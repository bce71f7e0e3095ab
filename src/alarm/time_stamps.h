// The two ways an alarm writes its moment: in file names and in the e-mail text.
#pragma once

#include <string>

#include "platform/clock.h"

namespace LumivantaModule {

// yyyyMMddHHmmss, as in "20240303090507".
std::string FileStamp(const platform::LocalDateTime& time);
// yyyy-MM-dd @ HH:mm.ss, as in "2024-03-03 @ 09:05.07".
std::string TextStamp(const platform::LocalDateTime& time);

}  // namespace LumivantaModule
