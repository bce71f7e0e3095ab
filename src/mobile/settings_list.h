// The rows of the light-settings page: one per setting the login level may see, each with its
// eleven level links. A large store lists a thousand settings, about a megabyte of text, and the
// switch URL answers with that page every time; so the rows as they read with nothing marked are
// made once per change of the lights store and kept, and a request renders only its marked rows.
// What is kept is bounded by its size: views that read the same share one copy (login levels with
// no setting between them), and beyond the bound the views used longest ago are dropped.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml_document.h"
#include "platform/http_server/response.h"

namespace mobile {

// What the rows depend on besides the store.
struct SettingsListView {
  std::int64_t level = 0;  // LoginLevel: settings above it are left out
  std::string zone;        // only the settings linked to it; "" for all
  bool takeover = false;   // each row has its manual-control box

  auto operator<=>(const SettingsListView&) const = default;
};

class SettingsList {
 public:
  // Writes the rows to `response`, the kept text shared rather than copied; the settings whose
  // id is `marked` (ignoring case) are marked at `dim_level` per cent. Used under the module lock.
  void Write(const xml::Document& lights, const SettingsListView& view, std::string_view marked,
             std::int64_t dim_level, platform::HttpServerResponse& response);

  // The bytes the kept lists hold, each shared copy counted once.
  std::size_t KeptBytes() const;

 private:
  struct Row {
    std::string id;
    std::string name;
    std::size_t position = 0;  // in the zone's or the store's list of settings
    bool manual = false;
    std::size_t end = 0;  // of its text, unmarked; it begins where the row before ends
  };
  struct Rows {
    std::shared_ptr<const std::string> text;
    std::vector<Row> rows;
  };
  struct Kept {
    std::shared_ptr<const Rows> rows;
    std::uint64_t used = 0;  // the use count when last written
  };

  struct Links;
  static void AppendRow(const Row& row, std::size_t index, const Links& links, bool marked,
                        std::int64_t dim_level, std::string& text);
  std::shared_ptr<const Rows> Current(const xml::Document& lights, const SettingsListView& view);
  std::shared_ptr<const Rows> Make(const xml::Document& lights, const SettingsListView& view) const;

  // Made from this document at this change count; every list is dropped at the next change.
  xml::DocumentVersion made_from_;
  std::map<SettingsListView, Kept> lists_;
  std::uint64_t uses_ = 0;
};

}  // namespace mobile
