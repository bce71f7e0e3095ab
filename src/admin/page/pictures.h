// The pictures of the administration page and its views: PNG files of the Resources folder,
// served by the toolkit's host once read. scripts/draw-pictures draws the small ones of the views.
#pragma once

#include <string>

#include "ui/session_host.h"

namespace admin::pictures {

inline std::string f1() {
  return ui::PictureURL("f1");
}
inline std::string f2() {
  return ui::PictureURL("f2");
}
inline std::string add_24x24() {
  return ui::PictureURL("add_24x24");
}
inline std::string remov_24x24() {
  return ui::PictureURL("remov_24x24");
}
inline std::string equalizer_32x32() {
  return ui::PictureURL("equalizer_32x32");
}
inline std::string adminlogoX1() {
  return ui::PictureURL("adminlogoX1");
}
// The 16 x 16 edit pencil.
inline std::string edit_16x16() {
  return ui::PictureURL("edit_16x16");
}
// A ticked and an unticked box (16 x 16), for list cells.
inline std::string checked() {
  return ui::PictureURL("checked");
}
inline std::string unchecked() {
  return ui::PictureURL("unchecked");
}

}  // namespace admin::pictures
