/*
 * Builds a record identifier from the local time and tries later seconds until it finds one that
 * no element of the store carries.
 */
#include "core/record_id.h"

#include <cstdio>

namespace LumivantaModule {

std::string RecordTime(const platform::LocalDateTime& time) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return digits;
}

std::string NewRecordId(const xml::Document& store, std::string_view prefix,
                        std::string_view suffix) {
  const platform::LocalDateTime now = platform::LocalNow();
  platform::LocalDateTime time = now;
  // Each retry counts from the one time read at the start: a clash at 23:59:59 tries 00:00:00
  // next.
  for (std::time_t later = 1;; ++later) {
    std::string id = std::string(prefix) + RecordTime(time) + std::string(suffix);
    if (!store.SelectFirst("//*[@id=$id]", {{"id", id}})) return id;
    time = platform::ToLocal(now.epoch + later);
  }
}

}  // namespace LumivantaModule
