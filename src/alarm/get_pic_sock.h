// GetPicSock1: one HTTP request to a camera (a snapshot, or the event registration), answering
// the camera's challenge (basic or digest) with its stored user name and password.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {
class EventLoop;
}

namespace LumivantaModule {

class GetPicSock1 : public std::enable_shared_from_this<GetPicSock1> {
 public:
  // Longest answer taken from a camera; a longer one fails like a broken connection.
  static constexpr std::size_t kMaxAnswerBytes = 32 * 1024 * 1024;

  // `counter` (the module's GetPicSock1Counter) counts answers received into files; it must
  // outlive every request of the instance, as must `loop`, on which the events run.
  static std::shared_ptr<GetPicSock1> Create(platform::EventLoop& loop, std::int64_t& counter);

  // Given to the camera's authentication challenge; set them before sending.
  std::string un;
  std::string pw;
  // The certificate-check switch; cameras' certificates are self-signed, so callers turn it off.
  bool verify_certificates = true;
  // A request body and its content type, sent when the body is not empty.
  std::string body;
  std::string content_type;
  std::size_t max_answer_size = kMaxAnswerBytes;
  std::chrono::milliseconds time_limit{60000};

  // An answer received in memory: its body and status, then Done.
  std::string Data;
  bool Done = false;
  std::int64_t StatusCode = 0;

  // Sends the request; the answer arrives in memory (PageReceived).
  void Send(const std::string& method, const std::string& url);
  // Sends the request; the answer is written into `file` (FileReceived), which appears only
  // once the answer is complete.
  void Send(const std::string& method, const std::string& url, const std::filesystem::path& file);

  // The events, run on the loop under the module lock. An HTTP error status is an answer.
  void PageReceived(const std::string& url, std::int64_t status, const std::string& content);
  void FileReceived(const std::string& url, std::int64_t status, const std::filesystem::path& file);
  void Error(const std::string& error);

 private:
  GetPicSock1(platform::EventLoop& loop, std::int64_t& counter) : loop_(loop), counter_(counter) {}
  void Start(const std::string& method, const std::string& url, const std::filesystem::path& file);

  platform::EventLoop& loop_;
  std::int64_t& counter_;
};

}  // namespace LumivantaModule
