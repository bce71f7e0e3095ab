// Reading and writing the files of the XML stores.
#pragma once

#include <filesystem>
#include <optional>

#include "core/xml_document.h"

namespace LumivantaModule {

enum class StoreFileRead {
  Loaded,      // `document` holds the file
  Missing,     // there is no file
  MovedAside,  // it could not be read or parsed and was renamed to <file>.bad-<local time>
  Stuck,       // it could not be read or parsed, nor moved aside: it must not be written over
};

// Reads and parses `file` into `document` (left as it was unless Loaded).
StoreFileRead ReadStoreFile(const std::filesystem::path& file, xml::Document& document);

// Writes `document` atomically with mode 0600 (platform::WriteFileInOrder: under the module lock
// the text is taken now and written once the lock is given up). Writes nothing and gives false
// when `blocked` or when the document has no root element; a write error throws
// std::system_error when the lock is not held, and is logged when it is.
bool WriteStoreFile(const std::filesystem::path& file, const xml::Document& document, bool blocked);

}  // namespace LumivantaModule
