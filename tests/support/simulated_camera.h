// A simulated IP camera on the test LAN: a JPEG snapshot behind no, basic or digest
// authentication, the on-line probe, event registrations (PUT) recorded and called on an event,
// and going off-line and back on command. It listens on one of the LAN addresses
// (tests/support/lan.h), port 80 unless told otherwise.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SimulatedCamera {
 public:
  enum class Auth { kNone, kBasic, kDigest };

  struct Config {
    std::string ip;  // a LAN address, e.g. LanIps()[0]
    int port = 80;
    Auth auth = Auth::kNone;
    std::string user;
    std::string password;
    std::string snapshot_path = "/snapshot.jpg";
    std::string jpeg;  // the snapshot's bytes; empty: SampleJpeg(0)
  };

  struct Request {
    std::string method;
    std::string path;
    std::string authorization;  // the Authorization header, "" when none
    std::string body;
    std::string content_type;  // the Content-Type header, "" when none
  };

  // Starts on-line; throws when it cannot listen.
  explicit SimulatedCamera(Config config);
  ~SimulatedCamera();
  SimulatedCamera(const SimulatedCamera&) = delete;
  SimulatedCamera& operator=(const SimulatedCamera&) = delete;

  // Off-line: the camera's port refuses connections. On-line: it answers again.
  void GoOffline();
  void GoOnline();
  bool Online() const;

  // "http://<ip>[:<port>]<snapshot_path>".
  std::string SnapshotUrl() const;
  const std::string& Jpeg() const { return config_.jpeg; }
  // Every request that reached the camera, in order.
  std::vector<Request> Requests() const;

  // What the camera does on an event once a registration was accepted: a GET of the registered
  // path at the registered address and port, sent from the camera's own address. The answer's
  // status; 0 when nothing is registered or the host does not answer.
  int SendEvent();

  // A small JPEG-framed picture holding every byte value; `seed` makes pictures differ.
  static std::string SampleJpeg(int seed);

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  bool Authorized(const httplib::Request& req) const;

  Config config_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::string registration_;  // the body of the last accepted event registration
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace testsupport
