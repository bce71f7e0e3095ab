/*
 * Runs a live HttpServer on loopback ports and checks what a client gets back: framing, headers,
 * cookies, bodies, held answers, files and limits. The fixture routes each request to a
 * replaceable handler. Echo fills it with one that stores the request under a mutex before
 * answering, so a test that has its answer can read the matching request through Seen. Ordinary
 * exchanges go through httplib; raw and TLS connections are used where the timing of bytes or the
 * moment of the close matters. A handler is set first, then the server starts, then requests are
 * sent. A few tests need no server and check cookies, addresses and response bodies directly.
 */
#include "platform/http_server/http_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/server_options.h"
#include "support/eventually.h"
#include "support/lan.h"
#include "support/raw_connection.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"
#include "support/tls_connection.h"

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both numbers are above 1023, so the tests can listen without special rights. The server tests
// share them, so one server has to be gone before the next one listens.
constexpr int kPort = 18080;
constexpr int kSecurePort = 18443;

// A self-signed certificate and its key in one PEM file, as the daemon takes it.
fs::path MakeCertificate(const testsupport::TempFolder& dir) {
  return testsupport::MakeServerCertificate(dir.Path());
}

// Each call builds a new client, so requests made through separate calls share no connection. URL
// encoding is off so that a target such as /a%20b or /public/%2e%2e/x goes out exactly as the test
// spells it.
httplib::Client LocalClient(const std::string& host = "127.0.0.1") {
  httplib::Client client(host, kPort);
  client.set_url_encode(false);
  return client;
}

// Owns the server of one test and the handler behind it. The handler is declared before the
// server, so it is destroyed after it.
class HttpServerTest : public ::testing::Test {
 protected:
  // The defaults give plain HTTP on loopback with an empty certificate path. The ASSERT at the end
  // leaves only this helper when Listen fails; the calling test runs on and its first request
  // fails.
  void Start(ServerOptions options = {kPort, kSecurePort, ""}, std::string host = "127.0.0.1",
             const HttpServerLimits& limits = {}) {
    // The wrapper looks up the handler member at each request instead of copying it here. A test
    // that sets none would have an empty std::function called, which throws.
    server_ = std::make_unique<HttpServer>(
        options,
        [this](const HttpServerRequest& request, HttpServerResponse& response) {
          handler(request, response);
        },
        host);
    // Limits and head check are in place before Listen, so even the first connection is served
    // under them.
    server_->SetLimits(limits);
    // Uploads are taken everywhere.
    server_->SetHeadCheck([](const HttpServerRequest&) { return BodyAllowance{.uploads = true}; });
    ASSERT_TRUE(server_->Listen());
  }

  // Answers with the request as the handler saw it, and keeps a copy.
  void Echo() {
    handler = [this](const HttpServerRequest& request, HttpServerResponse& response) {
      Remember(request);
      response.SetBody(request.method + " " + request.path + " " +
                           (request.secure ? "https" : "http") + " " + request.remote_address,
                       "text/plain");
    };
  }

  // The handler runs on a server thread while the test thread reads, hence the lock on both sides.
  void Remember(const HttpServerRequest& request) {
    std::lock_guard lock(mutex_);
    seen_ = request;
  }

  // Returns a copy, so the test can look through it without holding the lock. Only the latest
  // request is kept.
  HttpServerRequest Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  HttpHandler handler;
  std::unique_ptr<HttpServer> server_;

 private:
  std::mutex mutex_;
  HttpServerRequest seen_;
};

TEST_F(HttpServerTest, AnswersOverHttpAndHttpsAndClosesEachConnection) {
  testsupport::TempFolder dir;
  Echo();
  Start({kPort, kSecurePort, MakeCertificate(dir).string()});
  EXPECT_TRUE(server_->ServesHttps());

  auto plain = LocalClient().Get("/a/b?x=1");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "GET a/b http 127.0.0.1");
  // The count is checked besides the value, because a second Connection line would not show in
  // get_header_value.
  EXPECT_EQ(plain->get_header_value_count("Connection"), 1u);
  EXPECT_EQ(plain->get_header_value("Connection"), "close");
  EXPECT_FALSE(plain->has_header("Keep-Alive"));

  httplib::SSLClient secure("127.0.0.1", kSecurePort);
  // The certificate is self-signed, so a client that verified it would refuse the handshake.
  secure.enable_server_certificate_verification(false);
  auto answer = secure.Post("/form", "x=1", "text/plain");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->body, "POST form https 127.0.0.1");
  EXPECT_EQ(answer->get_header_value("Connection"), "close");
}

// A request read to its end with nothing after it is closed as soon as its answer is written; one
// followed by more bytes (a second request sent along, sent late) is not: closing with unread
// bytes resets the connection and drops what of a large answer the client has not received yet.
TEST_F(HttpServerTest, LargeAnswerArrivesWholeWhateverFollowsTheRequest) {
  // 8 << 20 is 8,388,608 bytes, meant to be more than the socket takes at once, so part of the
  // answer is still unsent when the late bytes come in.
  const std::string big(8 << 20, 'x');
  handler = [&big](const HttpServerRequest&, HttpServerResponse& response) {
    response.SetBody(big, "text/plain");
  };
  Start();
  const std::string request = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string along;  // sent with the request
    std::string later;  // sent once the server writes the answer
  };
  // In order: nothing more, a second request in the same send, a second request while the answer
  // is being written, and a single stray byte that is no request at all.
  for (const Case& sent : {Case{"", ""}, Case{request, ""}, Case{"", request}, Case{"", "x"}}) {
    testsupport::RawConnection connection("127.0.0.1", kPort);
    ASSERT_TRUE(connection.Send(request + sent.along));
    std::this_thread::sleep_for(200ms);  // the server writes what the socket takes
    if (!sent.later.empty()) connection.Send(sent.later);
    // Read to the close: the limit is only for a server that never ends the answer.
    const std::string answer = connection.ReadUntilClosed(60s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << sent.along << sent.later;
    // The body is compared together with the blank line before it, so a byte lost at the start of
    // the body shows as well as one lost at its end.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + big))
        << sent.along << sent.later << ": " << answer.size() << " bytes";
  }
}

// Most requests are in whole when their connection is taken; the others are read as they come,
// whatever the pauses: before the first byte, inside the head, between head and body.
TEST_F(HttpServerTest, RequestsArriveWholeHoweverTheyAreCutInTime) {
  Echo();
  Start();
  const std::string whole = "POST /cut HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody";
  // Content-Length is 4, the length of "body", so this index is the first byte after the blank
  // line that ends the head.
  const std::size_t body = whole.size() - 4;
  // The empty piece opens the connection and leaves it silent for a while. Nine bytes are "POST
  // /cut", so that cut falls inside the request line. The last case ends one piece exactly at the
  // blank line and then splits the body in two.
  const std::vector<std::vector<std::string>> cases = {
      {whole},
      {"", whole},
      {whole.substr(0, 9), whole.substr(9)},
      {whole.substr(0, body), "bo", "dy"},
  };
  for (const auto& pieces : cases) {
    testsupport::RawConnection connection("127.0.0.1", kPort);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0 || pieces.size() == 1) std::this_thread::sleep_for(150ms);
      ASSERT_TRUE(connection.Send(pieces[i]));
    }
    const std::string answer = connection.ReadUntilClosed(5s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << pieces.size() << ": " << answer;
    EXPECT_TRUE(answer.ends_with("POST cut http 127.0.0.1")) << pieces.size() << ": " << answer;
    EXPECT_EQ(Seen().body, "body");
  }
}

// Cut for its rate over TLS as over plain HTTP: the read under way ends and the answer goes out
// through the same session.
TEST_F(HttpServerTest, ADrippedBodyIsCutOverHttpsToo) {
  testsupport::TempFolder dir;
  Echo();
  HttpServerLimits limits;
  // At least 1000 bytes are asked for in each second, while the client below sends one byte and
  // then waits up to two seconds.
  limits.body_window = 1s;
  limits.body_window_bytes = 1000;
  Start({kPort, kSecurePort, MakeCertificate(dir).string()}, "127.0.0.1", limits);
  namespace net = boost::asio;
  // The TLS client is built by hand because it has to go on writing body bytes and watch for an
  // early answer on the same session.
  net::io_context context;
  net::ssl::context tls(net::ssl::context::tls_client);
  net::ssl::stream<net::ip::tcp::socket> client(context, tls);
  client.next_layer().connect({net::ip::make_address("127.0.0.1"), kSecurePort});
  client.handshake(net::ssl::stream_base::client);
  net::write(client, net::buffer(std::string_view(
                         "POST /drip HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n")));
  std::string answer;
  // Far past the two windows it may take.
  for (int drops = 0; drops < 15 && answer.empty(); ++drops) {
    net::write(client, net::buffer(std::string_view("x")));
    pollfd readable{client.next_layer().native_handle(), POLLIN, 0};
    // Nothing to read within two seconds means no answer yet, so the next byte is sent.
    if (::poll(&readable, 1, 2000) <= 0) continue;
    boost::system::error_code ec;
    // Reads on until the connection ends, which arrives as an error code. The failing call reports
    // zero bytes, so the append after it adds nothing.
    while (!ec) {
      char buffer[4096];
      const std::size_t got = client.read_some(net::buffer(buffer), ec);
      answer.append(buffer, got);
    }
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << answer;
  // The handler stores each request it is given, so another path here shows that the unfinished
  // request never reached it.
  EXPECT_NE(Seen().path, "drip");
}

TEST_F(HttpServerTest, HttpsStaysOffWithoutAUsableCertificate) {
  testsupport::TempFolder dir;
  const fs::path garbage = dir.Path() / "garbage.pem";
  std::ofstream(garbage) << "not a certificate\n";
  Echo();
  // No certificate asked for, a file that does not exist, and a file that is not PEM. In each case
  // Listen still succeeds and plain HTTP answers; only the secure port stays shut.
  for (const std::string& certificate :
       std::vector<std::string>{"", (dir.Path() / "missing.pem").string(), garbage.string()}) {
    SCOPED_TRACE(certificate);
    Start({kPort, kSecurePort, certificate});
    EXPECT_FALSE(server_->ServesHttps());
    EXPECT_TRUE(LocalClient().Get("/"));
    httplib::SSLClient secure("127.0.0.1", kSecurePort);
    secure.enable_server_certificate_verification(false);
    EXPECT_FALSE(secure.Get("/"));
    // Gives the ports back before the next round. Otherwise the old server would live on until
    // Start replaces it.
    server_.reset();
  }
}

TEST_F(HttpServerTest, HeaderSetTwiceIsSentOnceAndEmptyRemovesIt) {
  handler = [](const HttpServerRequest&, HttpServerResponse& response) {
    // Header names are compared without regard to case, so the second spelling replaces the first
    // value instead of adding a line. RemoveHeader below follows the same rule with x-removed.
    response.SetHeader("Cache-control", "max-age=3600");
    response.SetHeader("Cache-Control", "no-cache, no-store, must-revalidate");
    response.SetHeader("X-Emptied", "1");
    response.SetHeader("X-Emptied", "");
    response.SetHeader("X-Removed", "1");
    response.RemoveHeader("x-removed");
    // The server sends its own Connection header, so this one must not lead to a second line.
    response.SetHeader("Connection", "close");
    response.SetHeader("Server", "Lumivanta Daemon 2.2.2");
    response.SetHeader("Content-Type", "text/plain");
    // The type given with the body takes the place of the Content-Type set just before.
    response.SetBody("<p>page</p>", "text/html; charset=utf-8");
  };
  Start();
  auto answer = LocalClient().Get("/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value_count("Cache-Control"), 1u);
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_FALSE(answer->has_header("X-Emptied"));
  EXPECT_FALSE(answer->has_header("X-Removed"));
  EXPECT_EQ(answer->get_header_value_count("Connection"), 1u);
  EXPECT_EQ(answer->get_header_value("Server"), "Lumivanta Daemon 2.2.2");
  EXPECT_EQ(answer->get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(answer->body, "<p>page</p>");
}

// No page may be framed by another site's page; other answers are left alone.
TEST_F(HttpServerTest, EveryHtmlAnswerForbidsFraming) {
  testsupport::TempFolder dir;
  std::ofstream(dir.Path() / "page.html") << "<p>file</p>";
  handler = [&](const HttpServerRequest& request, HttpServerResponse& response) {
    if (request.path == "file") {
      response.SendFile(dir.Path() / "page.html", "text/html");
    } else {
      // The content type is taken from the query, so a table row can ask for any type. The %20 in
      // the first row arrives as a space.
      response.SetBody("body", request.Query("type"));
    }
  };
  Start();
  const struct {
    const char* method;
    const char* target;
    bool framing_forbidden;
  } cases[] = {
      {"GET", "/?type=text/html;%20charset=utf-8", true},
      {"GET", "/?type=TEXT/HTML", true},
      {"HEAD", "/?type=text/html", true},
      {"GET", "/file", true},
      {"GET", "/?type=text/plain", false},
      {"GET", "/?type=image/png", false},
      {"GET", "/?type=application/json", false},
  };
  for (const auto& c : cases) {
    testsupport::RawConnection connection("127.0.0.1", kPort);
    connection.Send(std::string(c.method) + " " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = connection.ReadUntilClosed(5s);
    // Adding 2 keeps the line end of the last header, so the searches below can match it wherever
    // it stands. Without a blank line, npos + 2 wraps round to 1 and the one character left fails
    // the next check.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << c.target << ": " << answer;
    EXPECT_EQ(head.find("\r\nX-Frame-Options: DENY\r\n") != std::string::npos, c.framing_forbidden)
        << c.method << " " << c.target << ": " << head;
    EXPECT_EQ(
        head.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n") != std::string::npos,
        c.framing_forbidden)
        << c.method << " " << c.target << ": " << head;
  }
}

TEST_F(HttpServerTest, QueryParametersAndPostedFieldsStayApart) {
  Echo();
  Start();
  // The admin name is sent both ways to prove that neither source hides the other. The flag has no
  // equals sign and still counts as present.
  auto answer =
      LocalClient().Post("/?admin=query&q=a+b%26c&flag",
                         "admin=body&pw=p%3Dw+x=y&empty=", "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  const HttpServerRequest seen = Seen();
  EXPECT_EQ(seen.path, "");
  EXPECT_EQ(seen.Query("admin"), "query");
  // A plus becomes a space, and %26 is decoded only after the query was split at each &, so it
  // does not begin a new parameter.
  EXPECT_EQ(seen.Query("q"), "a b&c");
  EXPECT_TRUE(seen.query.contains("flag"));
  EXPECT_EQ(seen.Query("pw"), "");
  EXPECT_EQ(seen.Form("admin"), "body");
  // Only the first equals sign separates name from value: "pw=p%3Dw+x=y" gives the name pw and the
  // value "p=w x=y".
  EXPECT_EQ(seen.Form("pw"), "p=w x=y");
  EXPECT_TRUE(seen.form.contains("empty"));
  EXPECT_EQ(seen.Form("q"), "");
  // The raw body stays available next to the fields parsed from it, still encoded.
  EXPECT_EQ(seen.body, "admin=body&pw=p%3Dw+x=y&empty=");

  // The same kind of text under another content type is not parsed into fields.
  ASSERT_TRUE(LocalClient().Post("/?a=1", "admin=x", "text/plain"));
  EXPECT_TRUE(Seen().form.empty());
  EXPECT_EQ(Seen().body, "admin=x");
}

TEST_F(HttpServerTest, BodiesArriveWholeWhateverTheirKindOrMethod) {
  Echo();
  Start();
  // The library alone refuses form bodies above 8 KB.
  const std::string text(20000, 'x');
  auto answer = LocalClient().Post("/big", "pw=" + text, "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(Seen().Form("pw"), text);

  // The part without a file name becomes a form field, the one with a file name an uploaded file.
  // The file's content holds a line break and two hyphens, the way a boundary line begins, and
  // must not be cut there.
  const httplib::MultipartFormDataItems items = {{"admin", "part", "", ""},
                                                 {"restore", "x\r\n--y", "lights.xml", "text/xml"}};
  ASSERT_TRUE(LocalClient().Post("/upload?admin=query", items));
  HttpServerRequest seen = Seen();
  EXPECT_EQ(seen.Query("admin"), "query");
  EXPECT_EQ(seen.Form("admin"), "part");
  ASSERT_EQ(seen.files.size(), 1u);
  EXPECT_EQ(seen.files[0].name, "restore");
  EXPECT_EQ(seen.files[0].filename, "lights.xml");
  EXPECT_EQ(seen.files[0].content_type, "text/xml");
  EXPECT_EQ(seen.files[0].Content(), "x\r\n--y");

  ASSERT_TRUE(LocalClient().Put("/put", "raw", "text/plain"));
  EXPECT_EQ(Seen().method, "PUT");
  EXPECT_EQ(Seen().body, "raw");
  answer = LocalClient().Delete("/gone");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "DELETE gone http 127.0.0.1");

  // 17 MiB is above what the server accepts for a body, even though the head check allows uploads.
  answer = LocalClient().Post("/huge", std::string(17 * 1024 * 1024, 'y'), "text/plain");
  if (answer) {  // or the connection closes before the answer
    EXPECT_EQ(answer->status, 413);
  }
  // However the refusal reaches the client, the handler must not have seen the request.
  EXPECT_NE(Seen().path, "huge");
}

TEST_F(HttpServerTest, PathArrivesDecodedWithoutLeadingSlashOrQuery) {
  Echo();
  Start();
  // Exactly one leading slash goes, so "//a//b/" keeps its second one. Dot segments are decoded
  // but not resolved: a handler that turns the path into a file name receives the ".." and has to
  // deal with it.
  const std::pair<std::string, std::string> cases[] = {
      {"/", ""},
      {"/MOODS", "MOODS"},
      {"/logo.png?x=1", "logo.png"},
      {"/public/%2e%2e/%2e%2e/x", "public/../../x"},
      {"/public/..%2f..%2fx", "public/../../x"},
      {"/a%20b", "a b"},
      {"//a//b/", "/a//b/"},
  };
  for (const auto& [target, path] : cases) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(LocalClient().Get(target));
    EXPECT_EQ(Seen().path, path);
  }
}

TEST_F(HttpServerTest, CookiesAreReadAndWrittenWithEveryAttribute) {
  handler = [this](const HttpServerRequest& request, HttpServerResponse& response) {
    Remember(request);
    // The expiry is midnight at the start of 15 January 2026 plus twelve hours, which must come
    // out as 12:00:00 GMT.
    HttpCookie login{.name = "lvn4",
                     .value = "first",
                     .expires = std::chrono::sys_days{std::chrono::January / 15 / 2026} + 12h,
                     .max_age = 3600s,
                     .path = "/",
                     .domain = "house.lan",
                     .secure = true,
                     .http_only = true,
                     .same_site = "Strict"};
    response.SetCookie(login);
    // Setting a cookie of the same name again replaces the earlier one, so the value "first" is
    // never sent.
    login.value = "ABC123";
    response.SetCookie(login);
    response.ClearCookie("old", "/", ".");
  };
  Start();
  // Covers a repeated name, where the first value wins, a quoted value, spaces round name and
  // value, and a part without an equals sign, which is dropped.
  auto answer = LocalClient().Get(
      "/", {{"Cookie", "lvn4=ABC123; theme=\"dark\";  spaced = 1 ;broken; lvn4=second"}});
  ASSERT_TRUE(answer);
  const HttpServerRequest seen = Seen();
  EXPECT_EQ(seen.Cookie("lvn4"), "ABC123");
  EXPECT_EQ(seen.Cookie("theme"), "dark");
  EXPECT_EQ(seen.Cookie("spaced"), "1");
  EXPECT_FALSE(seen.cookies.contains("broken"));
  EXPECT_EQ(seen.Cookie("missing"), "");

  // Two SetCookie calls for one name and one ClearCookie make two header lines. The cleared cookie
  // goes out with an empty value, the epoch as its expiry and Max-Age=0.
  ASSERT_EQ(answer->get_header_value_count("Set-Cookie"), 2u);
  EXPECT_EQ(answer->get_header_value("Set-Cookie", 0),
            "lvn4=ABC123; Expires=Thu, 15 Jan 2026 12:00:00 GMT; Max-Age=3600; Domain=house.lan; "
            "Path=/; Secure; HttpOnly; SameSite=Strict");
  EXPECT_EQ(answer->get_header_value("Set-Cookie", 1),
            "old=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; Domain=.; Path=/");
}

TEST(HttpCookie, PartsThatWouldAddAttributesAreRefused) {
  // Each entry spoils one part of a valid cookie. A semicolon would start a new attribute, a line
  // break a new header line, and an unknown SameSite word is refused as well.
  const std::function<void(HttpCookie&)> spoil[] = {
      [](HttpCookie& c) { c.name = ""; },
      [](HttpCookie& c) { c.name = "a=b"; },
      [](HttpCookie& c) { c.value = "x;Domain=evil"; },
      [](HttpCookie& c) { c.value = "x y"; },
      [](HttpCookie& c) { c.path = "/; HttpOnly"; },
      [](HttpCookie& c) { c.domain = "h\r\nSet-Cookie: b=1"; },
      [](HttpCookie& c) { c.same_site = "Bogus"; },
  };
  for (const auto& change : spoil) {
    HttpCookie cookie;
    cookie.name = "a";
    cookie.value = "x";
    HttpServerResponse response;
    // The unspoilt cookie is accepted first, so the exception below can only come from the one
    // change. The count of 1 then shows that the refused cookie was not added.
    response.SetCookie(cookie);
    change(cookie);
    EXPECT_THROW(response.SetCookie(cookie), std::invalid_argument) << cookie.name;
    EXPECT_EQ(response.Cookies().size(), 1u);
  }
}

TEST(RemoteAddress, MappedIpv4IsNormalised) {
  // The prefix counts only at the very start, in either case, and only with an address after it.
  // So "fe80::ffff:1" and a bare "::ffff:" stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"::ffff:10.77.0.2", "10.77.0.2"}, {"::FFFF:127.0.0.1", "127.0.0.1"},
      {"10.77.0.2", "10.77.0.2"},        {"::1", "::1"},
      {"fe80::ffff:1", "fe80::ffff:1"},  {"::ffff:", "::ffff:"},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(NormaliseRemoteAddress(address), expected) << address;
  }
}

TEST_F(HttpServerTest, RemoteAddressOfADualStackListenerIsPlainIpv4) {
  Echo();
  Start({kPort, kSecurePort, ""}, "::");
  ASSERT_TRUE(LocalClient().Get("/"));
  EXPECT_EQ(Seen().remote_address, "127.0.0.1");

  // Without the test LAN this fails rather than skips.
  ASSERT_TRUE(testsupport::HasLan());
  bool answered = false;
  // Only the outcome leaves the lambda. An ASSERT inside it would return from the lambda and let
  // the test go on.
  testsupport::InLan(
      [&] { answered = static_cast<bool>(LocalClient(testsupport::SelfIp()).Get("/")); });
  ASSERT_TRUE(answered);
  EXPECT_EQ(Seen().remote_address, testsupport::LanIps().front());
}

TEST_F(HttpServerTest, HeldAnswersDoNotDelayOthersAndGoOutWhenWoken) {
  // Far more held answers than the loop has threads.
  constexpr int kParked = 40;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<HoldWaker>> wakers;
  handler = [&](const HttpServerRequest& request, HttpServerResponse& response) {
    response.SetBody("done", "text/plain");
    if (request.path != "park") return;
    // The 60 seconds lie far beyond the 10 the test waits for all requests to be parked, so the
    // answers are meant to go out through Wake, not by time. The callback then appends to the body
    // set above, giving "done after".
    auto waker = response.Hold(std::chrono::steady_clock::now() + 60s,
                               [](HttpServerResponse& held) { held.Write(" after"); });
    // Parked requests can reach this point on several threads at once, so the list is locked.
    std::lock_guard lock(mutex);
    wakers.push_back(std::move(waker));
    changed.notify_all();
  };
  Start();

  std::vector<std::thread> clients;
  // Sized in advance so that each thread writes to its own element and the vector never moves. A
  // failed request leaves its string empty and fails the comparison at the end.
  std::vector<std::string> bodies(kParked);
  for (int i = 0; i < kParked; ++i) {
    clients.emplace_back([&bodies, i] {
      auto client = LocalClient();
      // As long as the hold itself, so no client gives up while the others are being parked.
      client.set_read_timeout(60s);
      if (auto answer = client.Get("/park")) bodies[i] = answer->body;
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return wakers.size() == kParked; }));
  }
  // All 40 answers are held by now, so had each kept a thread, these requests would get none.
  for (int i = 0; i < 20; ++i) {
    auto answer = LocalClient().Get("/quick");
    ASSERT_TRUE(answer) << "request " << i;
    EXPECT_EQ(answer->body, "done");
  }
  {
    std::lock_guard lock(mutex);
    for (const auto& waker : wakers) waker->Wake();
  }
  // Joining first makes it valid to read the bodies without a lock.
  for (auto& client : clients) client.join();
  EXPECT_EQ(bodies, std::vector<std::string>(kParked, "done after"));
}

TEST_F(HttpServerTest, HeldAnswerGoesOutAtItsTimeAndMayHoldAgain) {
  handler = [](const HttpServerRequest&, HttpServerResponse& response) {
    response.SetBody("1", "text/plain");
    // The returned waker is dropped, so nothing can end the hold early; it still lasts until its
    // time. The second hold is counted from the moment the first callback runs, hence at least 150
    // + 150 = 300 ms and the body "123".
    response.Hold(std::chrono::steady_clock::now() + 150ms, [](HttpServerResponse& held) {
      held.Write("2");
      held.Hold(std::chrono::steady_clock::now() + 150ms,
                [](HttpServerResponse& again) { again.Write("3"); });
    });
  };
  Start();
  const auto start = std::chrono::steady_clock::now();
  auto answer = LocalClient().Get("/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "123");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(HttpServerTest, ErrorInTheHandlerGives500WithoutItsText) {
  int kind = 0;
  handler = [&kind](const HttpServerRequest&, HttpServerResponse& response) {
    response.SetHeader("Server", "Lumivanta Daemon 2.2.2");
    response.SetBody("partial page", "text/html");
    // The first round throws a standard exception, the second a plain int, which a catch for
    // std::exception alone would let through.
    if (kind == 0) throw std::runtime_error("secret detail 42");
    throw 42;
  };
  Start();
  for (kind = 0; kind < 2; ++kind) {
    auto answer = LocalClient().Get("/");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    // The half-written page is dropped, while the Server header set before the throw is kept.
    EXPECT_EQ(answer->body, "");
    EXPECT_EQ(answer->get_header_value("Server"), "Lumivanta Daemon 2.2.2");
    // This is the header in which httplib's own server reports the text of an exception.
    EXPECT_FALSE(answer->has_header("EXCEPTION_WHAT"));
    for (const auto& [name, value] : answer->headers) {
      EXPECT_EQ(value.find("secret"), std::string::npos) << name;
    }
  }
}

TEST_F(HttpServerTest, FileBodyIsStreamedFromDisk) {
  testsupport::TempFolder dir;
  std::string content;
  // Counting numbers instead of one repeated character make a lost, doubled or swapped block show
  // up in the comparison.
  for (int i = 0; content.size() < 300 * 1024; ++i) content += std::to_string(i) + ",";
  std::ofstream(dir.Path() / "big.mp4", std::ios::binary) << content;
  std::ofstream(dir.Path() / "empty.png", std::ios::binary);
  handler = [&](const HttpServerRequest& request, HttpServerResponse& response) {
    // A successful SendFile must replace this body. When the file cannot be sent it returns false
    // and leaves the 404 to the handler.
    response.SetBody("replaced");
    if (!response.SendFile(dir.Path() / request.path, "video/mp4")) {
      response.status = 404;
      response.SetBody("missing", "text/plain");
    }
  };
  Start();
  auto big = LocalClient().Get("/big.mp4");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(big->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(big->body, content);

  // An empty file is still a file: it gives 200 with no body, not the 404 of a missing one.
  auto empty = LocalClient().Get("/empty.png");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");

  auto missing = LocalClient().Get("/none.png");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "missing");
}

// A file cut short while its answer is written ends the answer short and closes its connection,
// whether it is cut while the answer waits for its client or before the answer's first write.
TEST_F(HttpServerTest, AFileCutShortEndsItsAnswerShort) {
  testsupport::TempFolder dir;
  const fs::path file = dir.Path() / "song.mp3";
  constexpr std::uintmax_t kSize = 64 << 20;  // past what socket buffers hold
  // Each block below cuts the file to nothing, so each makes it anew. Growing it with resize_file
  // fills it with zeros without writing 64 MiB from here.
  const auto make_file = [&file] {
    std::ofstream(file, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(file, kSize);
  };
  handler = [&](const HttpServerRequest& request, HttpServerResponse& response) {
    response.SendFile(file, "audio/mpeg");
    // SendFile has already accepted the file at its full size here, so the cut falls between that
    // and the first write.
    if (request.path == "cut-at-once") fs::resize_file(file, 0);
  };
  HttpServerLimits limits;
  limits.write_window = 10min;  // only the cut may end the answer
  Start({kPort, kSecurePort, MakeCertificate(dir).string()}, "127.0.0.1", limits);
  bool open_for_ever = false;
  // The answer has to stop below the file's size and the connection has to close, which tells the
  // client that the rest will not come. A connection still open is noted for the end of the test.
  const auto ends_short = [&](const std::string& answer, bool closed) {
    EXPECT_TRUE(closed) << answer.size() << " bytes, and still open";
    EXPECT_LT(answer.size(), kSize);
    open_for_ever = open_for_ever || !closed;
  };
  {
    // Over HTTPS every write waits for the client to take it.
    SCOPED_TRACE("cut once its reader has the first bytes, over HTTPS");
    make_file();
    testsupport::TlsConnection reader("127.0.0.1", kSecurePort, "127.0.0.1");
    ASSERT_TRUE(reader.Connected());
    ASSERT_TRUE(reader.Send("GET /song.mp3 HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Waiting for the first bytes makes sure that the answer is under way before the file is cut.
    std::string answer = reader.Read(1, testsupport::kEventLimit);
    ASSERT_FALSE(answer.empty());
    fs::resize_file(file, 0);
    answer += reader.ReadUntilClosed(testsupport::kEventLimit);
    ends_short(answer, reader.Closed());
  }
  {
    // Over HTTP the first writes are made at once, on the thread that ran the handler.
    SCOPED_TRACE("cut by its handler, before the first write, over HTTP");
    make_file();
    testsupport::RawConnection reader("127.0.0.1", kPort);
    ASSERT_TRUE(reader.Send("GET /cut-at-once HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string answer = reader.ReadUntilClosed(testsupport::kEventLimit);
    ends_short(answer, reader.Closed());
  }
  // An answer that writes nothing for ever may keep a loop thread, and with it the server's
  // Stop: the server is left to the end of the process.
  if (open_for_ever) static_cast<void>(server_.release());
}

// Text kept for many answers goes out from where it is kept: whole, in order and with its length,
// though its keeper dropped it before the answer was sent; a handler failing after it gives 500.
TEST_F(HttpServerTest, SharedPiecesGoOutWholeAndInOrder) {
  std::string kept_text;
  for (int i = 0; kept_text.size() < 3 * 1024 * 1024; ++i) kept_text += std::to_string(i) + ";";
  handler = [&](const HttpServerRequest& request, HttpServerResponse& response) {
    // The handler's own pointer is gone once it returns, so the response has to hold a share of
    // the text until it is sent.
    const auto kept = std::make_shared<const std::string>(kept_text);
    response.SetBody("<head>");
    // The arguments are the text, a start and a length. The two long pieces together cover the
    // text exactly once, and the later one of length 0 must add nothing.
    response.WriteShared(kept, 0, 1000);
    response.Write("<marked>");
    response.WriteShared(kept, 1000, kept->size() - 1000);
    response.WriteShared(kept, 5, 0);
    response.Write("<tail>");
    if (request.path == "fails") throw std::runtime_error("after the pieces");
  };
  Start();
  const std::string expected =
      "<head>" + kept_text.substr(0, 1000) + "<marked>" + kept_text.substr(1000) + "<tail>";
  auto answer = LocalClient().Get("/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The length counts shared and written pieces alike: the text plus 6 + 8 + 6 = 20 bytes for the
  // three tags.
  EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(expected.size()));
  // Compared inside EXPECT_TRUE so that a failure prints the size instead of two texts of 3 MiB.
  EXPECT_TRUE(answer->body == expected) << answer->body.size() << " bytes";

  // HEAD announces the length that GET would send, but carries no body.
  auto head = LocalClient().Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(head->body, "");

  auto failed = LocalClient().Get("/fails");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "");
}

TEST(HttpServerResponse, BodyJoinsSharedPiecesInOrderAndSetBodyReplacesThem) {
  const auto kept = std::make_shared<const std::string>("0123456789");
  HttpServerResponse response;
  response.Write("a");
  response.WriteShared(kept, 2, 3);
  response.Write("b");
  // The text has 10 characters, so from position 8 only "89" is left of the 100 asked for. The
  // body is then "a", "234", "b" and "89", 7 bytes in all.
  response.WriteShared(kept, 8, 100);  // cut at the end of the text
  EXPECT_EQ(response.BodySize(), 7u);
  EXPECT_EQ(response.Body(), "a234b89");
  // Reading the body does not close it: later pieces still go on at its end.
  response.Write("c");
  response.WriteShared(kept, 0, 1);
  EXPECT_EQ(response.Body(), "a234b89c0");
  response.SetBody("new");
  EXPECT_EQ(response.Body(), "new");
}

TEST_F(HttpServerTest, PrefixHandlersComeBeforeTheRouter) {
  handler = [](const HttpServerRequest&, HttpServerResponse& response) {
    response.SetBody("router");
  };
  // Built here instead of through Start, because the routes have to be added before Listen and
  // Start would install its own head check.
  server_ = std::make_unique<HttpServer>(
      ServerOptions{kPort, kSecurePort, ""},
      [this](const HttpServerRequest& request, HttpServerResponse& response) {
        handler(request, response);
      });
  server_->AddPrefixHandler("/ui/",
                            [](const HttpServerRequest& request, HttpServerResponse& response) {
                              response.SetBody("ui " + request.path);
                            });
  server_->AddPrefixHandler("/a.b/", [](const HttpServerRequest&, HttpServerResponse& response) {
    response.SetBody("dotted");
  });
  // Each route's head check sees the request before its handler does, and only its own.
  const auto refusing = [](int status) {
    return [status](const HttpServerRequest& head) {
      return BodyAllowance{.refuse = head.Query("refuse") == "1" ? status : 0};
    };
  };
  server_->AddPrefixHandler(
      "/checked/",
      [](const HttpServerRequest&, HttpServerResponse& response) { response.SetBody("checked"); },
      refusing(403));
  server_->SetHeadCheck(refusing(404));
  ASSERT_TRUE(server_->Listen());
  // A prefix matches literally and with its closing slash: "/uix" is not under "/ui/", and the dot
  // in "/a.b/" does not stand for any character. "/ui/x?refuse=1" passes because that route has no
  // check and the router's 404 is not applied to it.
  const std::pair<std::string, std::string> cases[] = {
      {"/ui/event?id=3", "ui ui/event"},
      {"/uix", "router"},
      {"/", "router"},
      {"/a.b/c", "dotted"},
      {"/axb/c", "router"},
      {"/checked/x", "checked"},
      {"/checked/x?refuse=1", "403"},
      {"/ui/x?refuse=1", "ui ui/x"},
      {"/x?refuse=1", "404"},
  };
  for (const auto& [target, body] : cases) {
    auto answer = LocalClient().Get(target);
    ASSERT_TRUE(answer) << target;
    // Folds both outcomes into one string, the body for a 200 and otherwise the status as text, so
    // one table column can hold either.
    EXPECT_EQ(answer->status == 200 ? answer->body : std::to_string(answer->status), body)
        << target;
  }
  // A prefix route added without a head check still accepts a small posted form.
  auto posted = LocalClient().Post("/ui/event", "v=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, "ui ui/event");
}

}  // namespace
}  // namespace platform
