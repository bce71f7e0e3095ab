// The pictures of the administration page: PNG files of the Resources folder, served by the
// toolkit's host once read.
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

}  // namespace admin::pictures
