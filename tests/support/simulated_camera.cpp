#include "support/simulated_camera.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include "support/digest_auth.h"
#include "support/eventually.h"
#include "support/lan.h"
#include "support/raw_connection.h"

namespace testsupport {
namespace {

constexpr const char* kRealm = "camera";
constexpr const char* kNonce = "b4c9e1f0a7d35e28";

std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The text of the first element `name` of `xml`, "" when none.
std::string ElementText(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::size_t start = xml.find(open);
  if (start == std::string::npos) return "";
  const std::size_t end = xml.find("</" + name + ">", start);
  if (end == std::string::npos) return "";
  return xml.substr(start + open.size(), end - start - open.size());
}

}  // namespace

SimulatedCamera::SimulatedCamera(Config config) : config_(std::move(config)) {
  if (config_.jpeg.empty()) config_.jpeg = SampleJpeg(0);
  GoOnline();
}

SimulatedCamera::~SimulatedCamera() {
  GoOffline();
}

void SimulatedCamera::GoOnline() {
  if (server_) return;
  auto server = std::make_unique<httplib::Server>();
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res);
  };
  server->Get(".*", handler);
  server->Put(".*", handler);
  server->Post(".*", handler);
  bool bound = false;
  // The listening socket is made inside the LAN, so the camera is a LAN peer.
  InLan([&] { bound = server->bind_to_port(config_.ip.c_str(), config_.port); });
  if (!bound) throw std::runtime_error("simulated camera cannot listen on " + config_.ip);
  httplib::Server* running = server.get();
  thread_ = std::thread([running] { running->listen_after_bind(); });
  // Stopped before it runs, the server would never end.
  Eventually([running] { return running->is_running(); });
  server_ = std::move(server);
}

void SimulatedCamera::GoOffline() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

bool SimulatedCamera::Online() const {
  return server_ != nullptr;
}

std::string SimulatedCamera::SnapshotUrl() const {
  std::string url = "http://" + config_.ip;
  if (config_.port != 80) url += ":" + std::to_string(config_.port);
  return url + config_.snapshot_path;
}

std::vector<SimulatedCamera::Request> SimulatedCamera::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

int SimulatedCamera::SendEvent() {
  std::string registration;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    registration = registration_;
  }
  const std::string host = ElementText(registration, "ipAddress");
  const std::string port = ElementText(registration, "portNo");
  if (host.empty() || port.empty()) return 0;
  std::string answer;
  InLan([&] {
    RawConnection connection(host, std::stoi(port), config_.ip);
    if (connection.Connected() &&
        connection.Send("GET " + ElementText(registration, "url") + " HTTP/1.1\r\nHost: " + host +
                        "\r\nConnection: close\r\n\r\n"))
      answer = connection.ReadUntilClosed(std::chrono::seconds(10));
  });
  int status = 0;
  std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status);
  return status;
}

std::string SimulatedCamera::SampleJpeg(int seed) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  bytes += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 31 + seed) & 0xff);
  bytes += "\xFF\xD9";
  return bytes;
}

bool SimulatedCamera::Authorized(const httplib::Request& req) const {
  const std::string header = req.get_header_value("Authorization");
  switch (config_.auth) {
    case Auth::kNone:
      return true;
    case Auth::kBasic:
      return header == "Basic " + Base64(config_.user + ":" + config_.password);
    case Auth::kDigest:
      return DigestAnswerMatches(req, config_.user, config_.password, kRealm, kNonce);
  }
  return false;
}

void SimulatedCamera::Handle(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back({req.method, req.path, req.get_header_value("Authorization"), req.body,
                         req.get_header_value("Content-Type")});
  }
  if (req.path == config_.snapshot_path || req.method == "PUT") {
    if (!Authorized(req)) {
      res.status = 401;
      const std::string realm = kRealm;
      res.set_header("WWW-Authenticate", config_.auth == Auth::kDigest
                                             ? "Digest realm=\"" + realm +
                                                   "\", qop=\"auth\", nonce=\"" + kNonce +
                                                   "\", algorithm=MD5"
                                             : "Basic realm=\"" + realm + "\"");
      res.set_content("<html><body>401 Unauthorized</body></html>", "text/html");
      return;
    }
    if (req.method == "PUT") {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        registration_ = req.body;
      }
      res.set_content("<ResponseStatus><statusCode>1</statusCode></ResponseStatus>",
                      "application/xml");
    } else {
      res.set_content(config_.jpeg, "image/jpeg");
    }
    return;
  }
  // The probe path, like every other unknown one, gets the camera's error page.
  res.status = 404;
  res.set_content("<html><body>404 Not Found</body></html>", "text/html");
}

}  // namespace testsupport
