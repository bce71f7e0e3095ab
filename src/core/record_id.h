// Identifiers of stored records: a kind prefix ("L-", "Z-", "Sch-", "S-", "C-") and the local
// time the record was made as fourteen digits, YYYYMMDDhhmmss.
#pragma once

#include <string>
#include <string_view>

#include "core/xml_document.h"
#include "platform/clock.h"

namespace LumivantaModule {

// The fourteen digits of `time`.
std::string RecordTime(const platform::LocalDateTime& time);

// prefix + RecordTime(platform::LocalNow()) + suffix, moved on by one second at a time while an
// element of `store` already carries that id, so that no two records share one.
std::string NewRecordId(const xml::Document& store, std::string_view prefix,
                        std::string_view suffix = {});

}  // namespace LumivantaModule
