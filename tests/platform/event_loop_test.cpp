// What escapes a handler of the loop or a background job ends that handler only.
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "platform/background_jobs.h"
#include "platform/escaped_error.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, AThrowingHandlerLeavesTheLoopRunning) {
  // One thread: were it lost to the error, nothing after it would run.
  EventLoop loop(1);
  loop.Start();
  boost::asio::post(loop.Context(), [] { throw std::runtime_error("completion handler fault"); });
  boost::asio::post(loop.Context(), [] { throw 42; });
  loop.Post([] { throw std::logic_error("posted action fault"); });
  std::promise<void> ran;
  boost::asio::post(loop.Context(), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(BackgroundJobs, AThrowingJobLeavesTheWorkersRunning) {
  for (int i = 0; i < 40; ++i) RunInBackground([] { throw std::runtime_error("job fault"); });
  std::promise<void> ran;
  RunInBackground([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

// What the log says about an escaped error: its type, and its message where it has one.
TEST(EscapedError, IsDescribedByItsTypeAndMessage) {
  const auto described = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return DescribeCurrentError();
    }
  };
  EXPECT_EQ(described(std::length_error("field value too large")),
            "std::length_error: field value too large");
  EXPECT_EQ(described(42), "int");
}

TEST(EscapedError, AHandlerIsNamedByTheRoutineItWasMadeIn) {
  const std::function<void()> action = [] {};
  EXPECT_NE(HandlerName(action).find("AHandlerIsNamedByTheRoutineItWasMadeIn"), std::string::npos)
      << HandlerName(action);
}

}  // namespace
}  // namespace platform
