// One browser's session: its page, its widgets, the changes and commands waiting for the browser,
// and the limits that end it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/transport.h"
#include "ui/widget.h"

namespace ui {

class HeldPost;
class SessionHost;
class WebFile;

// One event posted by the browser.
struct BrowserEvent {
  std::string target;  // widget id
  // md mu sh gf dr ac ch key sel cell seg tick map mapclick loc locfail file upload
  std::string type;
  int x = 0, y = 0;
  int key = 0;
  int row = -1, column = -1;
  std::string source;  // drop: the dragged control's id
  double latitude = 0, longitude = 0, accuracy = 0;
  std::string text;      // a file name, an error message
  std::string file_key;  // the browser's key of a chosen file
  std::int64_t size = 0;
  const std::vector<UploadedPart>* files = nullptr;
};

// True for an event the person caused; false for those the page raises itself (Shown, a timer's
// tick, a location answer), which neither count as activity nor wait for a modal dialog.
bool IsUserEvent(std::string_view type);

class Session {
 public:
  using Clock = std::chrono::steady_clock;

  Session();
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session whose event runs on this thread, or nullptr outside an event.
  static Session* Current();
  // Makes `session` current on this thread for the scope's lifetime.
  class Scope {
   public:
    explicit Scope(Session* session);
    ~Scope();

   private:
    Session* previous_;
  };

  // The random id carried in the session cookie.
  const std::string& Identifier() const { return identifier_; }
  // The per-page token every event must carry.
  const std::string& PageToken() const { return page_token_; }

  // The login that opened the session and the client it answers alone, as the host's options
  // name them; both "" where the host checks neither. Set by the host at the opening.
  const std::string& Login() const { return login_; }
  const std::string& Client() const { return client_; }
  // The remote address the session was opened from.
  const std::string& Address() const { return address_; }
  // The session was opened over HTTPS.
  bool Secure() const { return secure_; }
  // Moves the session onto `login`, for when its own event has ended the login it had (a new
  // password of its level); `cookie` goes to the browser with the answer to that event. Under
  // the module lock, inside an event of this session.
  void MoveToLogin(std::string login, ResponseCookie cookie);

  // The session's page, made by DefaultPage() and opened at the first request.
  Page& GetPage();

  // The idle limit: the user may be idle this long before the session times out.
  std::chrono::seconds Timeout() const { return std::chrono::seconds(timeout_seconds_.load()); }
  void SetTimeout(std::chrono::seconds limit) { timeout_seconds_ = limit.count(); }

  // Browser commands, sent with the answer to the current event, in the order given.
  void MsgBox(const std::string& text);
  void GoToURL(const std::string& url);
  void ExecuteJavaScript(const std::string& script);

  // Ends the session: its views are closed (Ending, then the page), and the browser shows the
  // disconnect notice at its next contact.
  void Quit();
  bool Ended() const { return ended_.load(); }

  // An error that escaped a handler the toolkit raised outside the event's own dispatch (an Open
  // handler): UnhandledException sees it at once and the session ends once the event is done.
  void ReportError(std::exception_ptr error);

  Widget* FindWidget(std::string_view id) const;

  // A URL under which the browser can fetch `file` while the file object lives.
  std::string FileURL(const std::shared_ptr<WebFile>& file);

  // --- used by widgets and the host ---
  void Register(Widget* widget);
  std::weak_ptr<int> Life() const { return life_; }
  void Unregister(Widget* widget);
  void MarkDirty(Widget* widget);
  void NoteAdded(Widget* widget);
  void NoteRemoved(Widget* widget);
  void AddCommand(nlohmann::json command);
  // Puts a dialog that is being shown on top of the others.
  void RaiseDialog(Dialog* dialog);
  // The shown dialog on top, or nullptr when none is shown.
  const Dialog* TopDialog() const;
  // Renders the whole page (marking every widget as known to the browser).
  std::string RenderPage();
  // The changes and commands gathered since the last call, as the browser's JSON answer.
  nlohmann::json TakeChanges();
  // Runs one browser event with its carried input values; errors end the session.
  void HandleEvent(const std::map<std::string, std::string>& values, const BrowserEvent& event);
  // The file of a download URL, once: the token is forgotten.
  std::shared_ptr<WebFile> TakeFile(const std::string& token);

 protected:
  // The page the session shows.
  virtual std::shared_ptr<Page> DefaultPage() = 0;
  // Events of the session.
  virtual void Open() {}
  virtual void TimedOut() {}
  // True marks the error handled; the session ends either way.
  virtual bool UnhandledException(std::exception_ptr) { return false; }
  // Runs first when the session ends: close the views that must save.
  virtual void Ending() {}

 private:
  friend class SessionHost;
  friend class HeldPost;
  void End();
  void Dispatch(const BrowserEvent& event);
  void ApplyValue(const std::string& id, const std::string& value);
  void MarkTreeRendered(Widget* widget);
  void RaiseUnhandled(std::exception_ptr error);
  void EndIfFailed();
  // False for a control a shown dialog keeps the person from.
  bool Reachable(const Widget* widget) const;

  std::shared_ptr<int> life_ =
      std::make_shared<int>(0);  // widgets outliving the session see it gone
  std::string identifier_, page_token_;
  std::string login_;   // the login that opened the session, set by the host
  std::string client_;  // the client that opened it, set by the host
  std::string address_;
  bool secure_ = false;
  std::vector<ResponseCookie> cookies_;  // for the answer to the current event
  std::shared_ptr<Page> page_;
  std::atomic<std::chrono::seconds::rep> timeout_seconds_{360};
  std::atomic<bool> ended_{false};  // read by the host outside the session's locks
  bool ending_ = false;
  bool failed_ = false;  // an error was reported: the session ends after the event

  std::uint64_t next_number_ = 1;
  // The widgets by number, ascending as numbers only grow; an unregistered one leaves a hole
  // until holes make up half (a list of a thousand rows is made and dropped at a time).
  std::vector<std::pair<std::uint64_t, Widget*>> widgets_;
  std::size_t holes_ = 0;
  // The index of the slot of `number` in widgets_, widgets_.size() when it has none.
  std::size_t SlotOf(std::uint64_t number) const;
  std::vector<std::uint64_t> dirty_;  // in the order first touched; may hold repeats
  std::vector<std::uint64_t> added_;
  nlohmann::json ops_ = nlohmann::json::array();
  nlohmann::json commands_ = nlohmann::json::array();
  std::string pressed_;           // the control that got the last mouse-down
  std::vector<Dialog*> dialogs_;  // in the order they were last shown, the top one last

  std::map<std::string, std::weak_ptr<WebFile>> files_;

  // Kept by the host.
  std::mutex order_;                // one event at a time, in the browser's order
  std::uint64_t answered_seq_ = 0;  // the number of the last post answered, and its answer
  std::string answered_;
  std::vector<ResponseCookie> answered_cookies_;
  std::shared_ptr<HeldPost> held_;  // the post whose answer is held, under the module lock
  Clock::time_point last_contact_{}, last_activity_{};
};

// A message box for the browser of the event being handled; nothing outside an event (a timer or
// socket handler has no browser to show it to).
void MsgBox(const std::string& text);

}  // namespace ui
