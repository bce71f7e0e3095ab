#include "platform/ordered_write.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/files.h"
#include "platform/module_lock.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

TEST(OrderedWrite, WithoutTheLockWritesAtOnceAndThrows) {
  testsupport::TempFolder folder;
  WriteFileInOrder(folder.Path() / "a.xml", "one");
  EXPECT_EQ(ReadFile(folder.Path() / "a.xml"), "one");
  EXPECT_THROW(WriteFileInOrder(folder.Path() / "missing" / "a.xml", "two"), std::system_error);
}

TEST(OrderedWrite, UnderTheLockWritesOnceItIsGivenUp) {
  testsupport::TempFolder folder;
  const auto file = folder.Path() / "a.xml";
  {
    ModuleLock lock;
    WriteFileInOrder(file, "one");
    EXPECT_FALSE(std::filesystem::exists(file));
    // A failure cannot reach the handler any more; it must not end it either.
    WriteFileInOrder(folder.Path() / "missing" / "a.xml", "lost");
  }
  EXPECT_EQ(ReadFile(file), "one");
}

TEST(OrderedWrite, AnOvertakenWriteNeverPutsOlderTextBack) {
  testsupport::TempFolder folder;
  const auto file = folder.Path() / "a.xml";
  std::promise<void> second_written;
  std::promise<void> first_handed_over;
  std::thread first([&] {
    ModuleLock lock;
    // Holds this thread after its lock is given up, before its own write runs.
    RunAfterUnlock([&] { second_written.get_future().wait(); });
    WriteFileInOrder(file, "older");
    first_handed_over.set_value();
  });
  first_handed_over.get_future().wait();
  {
    ModuleLock lock;
    WriteFileInOrder(file, "newer");
  }
  EXPECT_EQ(ReadFile(file), "newer");
  second_written.set_value();
  first.join();
  EXPECT_EQ(ReadFile(file), "newer");
}

}  // namespace
}  // namespace platform
