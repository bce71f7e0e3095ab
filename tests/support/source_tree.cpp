/*
 * Turns LV_SOURCE_DIR and LV_BINARY_DIR into paths, each built on the first call and then shared
 * by reference.
 */
#include "support/source_tree.h"

namespace testsupport {

const std::filesystem::path& SourceDir() {
  static const std::filesystem::path dir = LV_SOURCE_DIR;
  return dir;
}

const std::filesystem::path& BinaryDir() {
  static const std::filesystem::path dir = LV_BINARY_DIR;
  return dir;
}

}  // namespace testsupport
