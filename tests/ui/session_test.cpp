// Session life: heartbeat against idle time, time-outs, closing views at the end, downloads,
// rendering and escaping.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <optional>

#include "platform/module_lock.h"
#include "ui/html.h"
#include "ui/web_file.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

using std::chrono::seconds;

// Time here is the fixture's now_, which a test moves forward by hand before calling Sweep() or
// sending a request, so limits of minutes are reached without waiting.
class SessionTest : public UiTest {
 protected:
  // Sends the heartbeat straight to the host, with the cookie that names the session and the page
  // token in its header. The test's own shared_ptr keeps an ended session readable, so a ping can
  // still be sent for it to see the 410.
  ui::HttpResponse Ping(const ui::Session& s) {
    ui::HttpRequest r;
    r.method = "POST";
    r.path = "/ui/ping";
    r.cookies["lvsid"] = s.Identifier();
    r.headers.emplace(ui::kTokenHeader, s.PageToken());
    ui::HttpResponse answer;
    host_.Handle(r, answer);
    return answer;
  }
};

TEST_F(SessionTest, HeartbeatsKeepContactButNotActivity) {
  auto s = Open();
  s->SetTimeout(std::chrono::seconds(360));
  // Each step of 20 s stays well inside the contact limit, so only the 360 s of idle time can end
  // this session. After 17 steps it has been idle for 340 s and must still be alive.
  for (int i = 0; i < 17; ++i) {  // 340 s of heartbeats only
    now_ += seconds(20);
    EXPECT_EQ(Ping(*s).status, 200);
    host_.Sweep();
  }
  EXPECT_FALSE(s->Ended());
  // 340 + 21 = 361 s without a user event, just past the 360 s limit, while the last heartbeat is
  // only 21 s old. The end therefore comes from idleness, and TimedOut has run once.
  now_ += seconds(21);
  host_.Sweep();
  EXPECT_TRUE(s->Ended());
  EXPECT_EQ(s->timed_out, 1);
  EXPECT_EQ(Ping(*s).status, 410);
}

TEST_F(SessionTest, ASilentBrowserEndsItsSessionAfterTheContactLimit) {
  auto s = Open();
  // The two sweeps, at 59 s and 61 s, bracket the contact limit. Losing contact ends the session
  // without calling TimedOut, which is why timed_out stays 0, unlike an end through idleness.
  now_ += seconds(59);
  host_.Sweep();
  EXPECT_FALSE(s->Ended());
  now_ += seconds(2);
  host_.Sweep();
  EXPECT_TRUE(s->Ended());
  EXPECT_EQ(s->timed_out, 0);
}

TEST_F(SessionTest, UserEventsCountAsActivityAndTheLimitCanBeRaised) {
  auto s = Open();
  s->SetTimeout(std::chrono::seconds(3600));
  // The event at 50 s must renew contact as well: the ping arrives 100 s after opening, beyond the
  // contact limit, yet neither gap is longer than 50 s. The 3600 s time-out keeps idle time out of
  // the result.
  now_ += seconds(50);
  Post(*s, {{"id", "w1"}, {"type", "md"}});
  now_ += seconds(50);
  Ping(*s);
  host_.Sweep();
  EXPECT_FALSE(s->Ended());
}

TEST_F(SessionTest, EndingClosesTheOpenViewsSoThatTheySave) {
  std::vector<std::string> saved;
  std::shared_ptr<ui::Container> view;
  auto s = Open([&](ui::Page& page) {
    view = std::make_shared<ui::Container>();
    view->CloseEvent = [&] { saved.push_back("view"); };
    view->EmbedWithin(page, 0, 0, 10, 10);
  });
  s->on_ending = [&] { saved.push_back("ending"); };
  // 400 s of silence is past the contact limit, so one sweep ends the session. The expected order
  // matters: Ending runs while the view is still open, and the view's CloseEvent follows.
  now_ += seconds(400);
  host_.Sweep();
  EXPECT_EQ(saved, (std::vector<std::string>{"ending", "view"}));
  EXPECT_EQ(host_.SessionCount(), 0u);
}

TEST_F(SessionTest, ShutdownEndsEverySessionSoThatItsViewsSave) {
  std::vector<std::string> saved;
  std::shared_ptr<ui::Container> first, second;
  auto a = Open([&](ui::Page& page) {
    first = std::make_shared<ui::Container>();
    first->CloseEvent = [&] { saved.push_back("first"); };
    first->EmbedWithin(page, 0, 0, 10, 10);
  });
  auto b = Open([&](ui::Page& page) {
    second = std::make_shared<ui::Container>();
    second->CloseEvent = [&] { saved.push_back("second"); };
    second->EmbedWithin(page, 0, 0, 10, 10);
  });
  host_.EndAll();
  // Sorted because the order in which EndAll reaches the two sessions is not part of what is
  // tested; each view must have closed exactly once.
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(host_.SessionCount(), 0u);
}

// The end of a login ends the sessions it opened, and only those: called from a request that
// holds the module lock, as the logout does.
TEST_F(SessionTest, TheEndOfALoginEndsTheSessionsItOpened) {
  std::vector<std::string> saved;
  const auto open_by = [&](const std::string& login) {
    std::shared_ptr<TestSession> made;
    host_.OpenSession(
        ui::HttpRequest{},
        [&] {
          made = std::make_shared<TestSession>();
          // The login is captured by value: the parameter refers to a temporary string that is
          // gone by the time the hook runs.
          made->on_ending = [&saved, login] { saved.push_back(login); };
          return made;
        },
        login);
    return made;
  };
  auto first = open_by("login-a");
  auto second = open_by("login-a");
  auto other = open_by("login-b");
  auto without = open_by("");
  {
    // Both calls run with the lock already held by this thread, so ending sessions must not block
    // on it. The empty login is no wildcard: the session opened without a login has to survive the
    // second call.
    platform::ModuleLock lock;
    host_.EndSessionsOf("login-a");
    host_.EndSessionsOf("");
  }
  EXPECT_EQ(saved, (std::vector<std::string>{"login-a", "login-a"}));
  EXPECT_EQ(Ping(*first).status, 410);
  EXPECT_EQ(Ping(*second).status, 410);
  EXPECT_EQ(Ping(*other).status, 200);
  EXPECT_EQ(Ping(*without).status, 200);
  EXPECT_EQ(host_.SessionCount(), 2u);
}

// A view that notes whether the module lock was held when it was taken apart, and can quit its
// session from a handler.
class LockProbe : public ui::Container {
 public:
  // The handler ends the session from inside one of its own events, while the view and the button
  // being handled still exist.
  explicit LockProbe(int* locked) : Quit(this), locked_(locked) {
    Quit.Action = [this] { GetSession().Quit(); };
  }
  // Writes 1 or 0 at destruction, so a caller that starts the int at -1 can also tell that the
  // view was never destroyed. The int has to outlive the probe.
  ~LockProbe() override { *locked_ = platform::ModuleLock::HeldByThisThread() ? 1 : 0; }
  ui::Button Quit;

 private:
  int* locked_;
};

TEST_F(SessionTest, AnEndedSessionIsTakenApartUnderTheModuleLock) {
  for (bool by_handler : {false, true}) {
    SCOPED_TRACE(by_handler ? "quit by a handler" : "idle");
    int locked = -1;
    std::shared_ptr<LockProbe> view;
    auto s = Open([&](ui::Page& page) {
      view = std::make_shared<LockProbe>(&locked);
      view->EmbedWithin(page, 0, 0, 10, 10);
    });
    // Taken before the move below empties `view`. From then on the session's hook owns the probe,
    // so it is destroyed with the session, and both raw pointers are good only until the session
    // ends.
    LockProbe* probe = view.get();
    // The session keeps the view beyond its closing, as a session keeps its menu rows.
    s->on_timed_out = [view = std::move(view)] {};
    ui::Session* session = s.get();
    s.reset();  // only the host holds it now
    if (by_handler) {
      // The handler's Quit must end the session within this request: the answer already says 410,
      // and the host has let go of the session without a sweep.
      EXPECT_EQ(Post(*session, Ev(probe->Quit, "ac"))["status"], 410);
    } else {
      now_ += seconds(400);
      host_.Sweep();
    }
    EXPECT_EQ(host_.SessionCount(), 0u);
    EXPECT_EQ(locked, 1);
  }
}

TEST_F(SessionTest, ASessionQuitOutsideAnEventAnswersItsNextHeartbeatWithGone) {
  auto s = Open();
  s->SetTimeout(std::chrono::seconds(3600));
  // Sweep is not called in this test, so the 410 and the empty host have to come from Quit and the
  // heartbeat alone. 20 s is inside both limits, which rules out a time-out as the cause.
  s->Quit();
  now_ += seconds(20);
  EXPECT_EQ(Ping(*s).status, 410);
  EXPECT_EQ(host_.SessionCount(), 0u);
}

TEST_F(SessionTest, EachPageLoadMakesANewSessionWithAnHttpOnlyStrictCookie) {
  ui::HttpResponse first, second;
  auto a = Open({}, &first);
  auto b = Open({}, &second);
  EXPECT_NE(a->Identifier(), b->Identifier());
  EXPECT_EQ(a->Identifier().size(), 32u);
  ASSERT_EQ(first.cookies.size(), 1u);
  EXPECT_EQ(ui::SetCookieLine(first.cookies[0]),
            "lvsid=" + a->Identifier() + "; Path=/; HttpOnly; SameSite=Strict");
  // The page carries the token that Ping sends back in its header. The cookie is HttpOnly, so
  // script cannot read the identifier from it.
  EXPECT_NE(first.body.find("data-token=\"" + a->PageToken() + "\""), std::string::npos);
  EXPECT_EQ(host_.SessionCount(), 2u);
}

TEST_F(SessionTest, OpenCommandsReachTheBrowserWithThePageAndCannotCloseItsScript) {
  ui::HttpResponse page;
  auto s = Open({}, &page);
  // A session's Open runs before its page is shown.
  auto t = std::make_shared<TestSession>();
  // The session is made before OpenSession, so that the hook is in place when Open runs and the
  // factory merely hands it over. This second page replaces the one stored by the Open call above.
  t->on_open = [&] { t->ExecuteJavaScript("x = '</script><b>';"); };
  page = host_.OpenSession({}, [&] { return t; });
  EXPECT_NE(page.body.find(R"(x = '\u003c/script>\u003cb>';)"), std::string::npos);
  EXPECT_EQ(page.body.find("</script><b>"), std::string::npos);
}

TEST_F(SessionTest, EveryTextIsEscapedAndInvalidUtf8Replaced) {
  ui::Label* label = nullptr;
  ui::HttpResponse page;
  auto s = Open(
      [&](ui::Page& p) {
        label = new ui::Label(&p);
        // \xC3\xA5 is valid UTF-8 and must pass through unchanged, while the lone \xFF can never
        // occur in UTF-8 and must come out as U+FFFD, the bytes EF BF BD.
        label->SetText("< Home & \"Lighting\" 'x' \xC3\xA5 \xFF");
        label->SetHelpTag("'\"><script>");
      },
      &page);
  EXPECT_NE(
      page.body.find("&lt; Home &amp; &quot;Lighting&quot; &#39;x&#39; \xC3\xA5 \xEF\xBF\xBD"),
      std::string::npos);
  EXPECT_NE(page.body.find("title='&#39;&quot;&gt;&lt;script&gt;'"), std::string::npos);
  // The label was made with a plain new and is deleted here by the test, within the scope of the
  // session it belongs to.
  ui::Session::Scope scope(s.get());
  delete label;
}

TEST_F(SessionTest, LocksRenderAsAnchorsAgainstTheParentDesignSize) {
  using enum ui::Lock;
  struct Case {
    ui::Lock locks;
    std::string css;
  };
  // With a parent of 400 by 600 and a label at 20,10 of 100 by 30, right is 400 - 20 - 100 = 280
  // and bottom is 600 - 10 - 30 = 560. Centred gives the offset from the middle, 20 - 400 / 2 =
  // -180. Locking two opposite edges drops the width or height, and no locks render as left and
  // top.
  std::vector<Case> cases = {
      {Left | Top, "left:20px;width:100px;top:10px;height:30px;"},
      {Top | Right, "right:280px;width:100px;top:10px;height:30px;"},
      {Left | Top | Right | Bottom, "left:20px;right:280px;top:10px;bottom:560px;"},
      {Left | Bottom, "left:20px;width:100px;bottom:560px;height:30px;"},
      {Top | Centred, "left:calc(50% + -180px);width:100px;top:10px;height:30px;"},
      {None, "left:20px;width:100px;top:10px;height:30px;"},
  };
  auto s = Open();
  ui::Session::Scope scope(s.get());
  auto view = std::make_shared<ui::Container>();
  view->SetDesignSize(400, 600);
  ui::Label label(view.get());
  label.SetBounds(20, 10, 100, 30);
  for (const auto& c : cases) {
    label.SetLocks(c.locks);
    EXPECT_EQ(label.Css(), c.css);
  }
}

// A view embedded at a size other than its design size: a container embedded in it is measured in
// the size it has now, its own design controls in the size they were laid out in.
TEST_F(SessionTest, LocksOfAnEmbeddedViewRenderAgainstTheParentSizeAtEmbedding) {
  using enum ui::Lock;
  struct Case {
    const char* what;
    int design_w, design_h, shown_w, shown_h;  // the parent's
    bool embedded;  // the child is a container embedded now, else a control of the design
    ui::Bounds child;
    ui::Lock locks;
    std::string css;
  };
  const ui::Bounds tab_view{20, 100, 620, 486}, inner{20, 100, 524, 440};
  // The first case measures against the shown size: right is 660 - 20 - 620 = 20 and bottom 627 -
  // 100 - 486 = 41; the design width of 564 would give -76. The last case is the reverse: a design
  // control uses 564 by 580, so right is 564 - 20 - 524 = 20, although the panel is shown at 660
  // by 627.
  const std::vector<Case> cases = {
      {"tab view, panel shown larger", 564, 580, 660, 627, true, tab_view,
       Left | Top | Right | Bottom, "left:20px;right:20px;top:100px;bottom:41px;"},
      {"kept to the far edges", 564, 580, 660, 627, true, tab_view, Right | Bottom,
       "right:20px;width:620px;bottom:41px;height:486px;"},
      {"centred", 564, 580, 660, 627, true, tab_view, Top | Centred,
       "left:calc(50% + -310px);width:620px;top:100px;height:486px;"},
      {"panel shown smaller", 660, 627, 564, 580, true, inner, Left | Top | Right | Bottom,
       "left:20px;right:20px;top:100px;bottom:40px;"},
      {"design control, panel shown larger", 564, 580, 660, 627, false, inner,
       Left | Top | Right | Bottom, "left:20px;right:20px;top:100px;bottom:40px;"},
  };
  auto s = Open();
  ui::Session::Scope scope(s.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto panel = std::make_shared<ui::Container>();
    panel->SetDesignSize(c.design_w, c.design_h);
    std::shared_ptr<ui::Container> view;
    std::optional<ui::Label> control;
    // A design control gets its parent and bounds before the panel is embedded, a view only
    // afterwards. That order is what makes the two measure against different sizes.
    if (c.embedded) {
      view = std::make_shared<ui::Container>();
      view->SetLocks(c.locks);
    } else {
      control.emplace(panel.get());
      control->SetBounds(c.child.left, c.child.top, c.child.width, c.child.height);
      control->SetLocks(c.locks);
    }
    panel->EmbedWithin(s->GetPage(), 0, 0, c.shown_w, c.shown_h);
    if (view) {
      view->EmbedWithin(*panel, c.child.left, c.child.top, c.child.width, c.child.height);
      EXPECT_EQ(view->Css(), c.css);
    } else {
      EXPECT_EQ(control->Css(), c.css);
    }
    // The control goes before its parent is closed, while the panel it was constructed on still
    // exists.
    control.reset();
    panel->Close();
  }
}

// What an answer streams from its open file.
std::string Streamed(const ui::HttpResponse& answer) {
  std::string content;
  if (!answer.file) return content;
  char buffer[4096];
  // Reads on from the descriptor's current position, so a second call on the same answer would
  // return nothing. A read error ends the loop like the end of the file and shows up as shorter
  // text.
  for (ssize_t got; (got = ::read(answer.file->Get(), buffer, sizeof buffer)) > 0;)
    content.append(buffer, static_cast<std::size_t>(got));
  return content;
}

TEST_F(SessionTest, DownloadsAreBoundToTheirSessionAndForcedWithAnEscapedName) {
  auto dir = std::filesystem::temp_directory_path() / ("lv-ui-" + ui::RandomToken(4));
  std::filesystem::create_directories(dir);
  auto path = dir / "rec.mp4";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // file is opened below.
  std::ofstream(path) << "movie";
  auto a = Open(), b = Open();
  std::shared_ptr<ui::WebFile> file = ui::WebFile::Open(path);
  ASSERT_TRUE(file);
  file->Filename = "caméra \"1\".mp4";
  std::string url;
  {
    // URL() binds the address to the session whose scope is active, here a. The lambda below reads
    // `url` by reference, so later assignments change what it requests.
    ui::Session::Scope scope(a.get());
    url = file->URL();
  }
  auto get = [&](const ui::Session& s) {
    ui::HttpRequest r;
    r.path = url;
    r.cookies["lvsid"] = s.Identifier();
    ui::HttpResponse answer;
    host_.Handle(r, answer);
    return answer;
  };
  // The refused request from the other session must not use up the single fetch: a's own request
  // right after it still gets the file.
  EXPECT_EQ(get(*b).status, 404);
  auto ok = get(*a);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Streamed(ok), "movie");
  // The plain name is an ASCII fallback in which each unsuitable byte becomes "_"; "é" is two
  // bytes in UTF-8, hence "cam__ra". The second form percent-encodes the same bytes, %C3%A9, and
  // keeps the real name.
  EXPECT_EQ(ok.GetHeader("Content-Disposition"),
            "attachment; filename=\"cam__ra _1_.mp4\"; filename*=UTF-8''cam%C3%A9ra%20%221%22.mp4");
  EXPECT_EQ(get(*a).status, 404);  // one fetch per URL
  {
    ui::Session::Scope scope(a.get());
    url = file->URL();
  }
  EXPECT_EQ(get(*a).status, 404);  // the file object's descriptor went with the first fetch

  {
    ui::Session::Scope scope(a.get());
    // The temporary WebFile is destroyed at the end of this statement, before the request is made.
    url = ui::WebFile::Open(path)->URL();
  }
  EXPECT_EQ(get(*a).status, 404);  // the URL lives only as long as the file object
  std::filesystem::remove_all(dir);
}

TEST_F(SessionTest, ADownloadSendsTheFileOpenedWhenItWasMadeAndNeverALink) {
  auto dir = std::filesystem::temp_directory_path() / ("lv-ui-" + ui::RandomToken(4));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "secret") << "secret";
  std::ofstream(dir / "rec.mp4") << "movie";
  std::filesystem::create_symlink(dir / "secret", dir / "link.mp4");
  EXPECT_FALSE(ui::WebFile::Open(dir / "link.mp4"));
  EXPECT_FALSE(ui::WebFile::Open(dir));
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // the test here instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
  EXPECT_FALSE(ui::WebFile::Open(dir / "fifo.mp4"));  // refused, without waiting for a writer

  auto s = Open();
  std::shared_ptr<ui::WebFile> file = ui::WebFile::Open(dir / "rec.mp4");
  ASSERT_TRUE(file);
  ui::HttpRequest r;
  {
    ui::Session::Scope scope(s.get());
    r.path = file->URL();
  }
  r.cookies["lvsid"] = s->Identifier();
  // Swapped for a link after the press.
  std::filesystem::remove(dir / "rec.mp4");
  // The path now leads to "secret". The answer must still be "movie", because the descriptor
  // opened earlier keeps the removed file's content readable; opening the path again at fetch time
  // would send the wrong file.
  std::filesystem::create_symlink(dir / "secret", dir / "rec.mp4");
  ui::HttpResponse answer;
  host_.Handle(r, answer);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Streamed(answer), "movie");
  std::filesystem::remove_all(dir);
}

TEST(SafeUrl, RelativeWebAndStreamAddressesPassScriptAndContentDoNot) {
  // A colon after a slash, as in "a/b:c", starts no scheme. Browsers drop leading spaces and
  // embedded tabs, so those spellings count as javascript too. "rtsp-x" shows that the whole
  // scheme is compared, not its beginning.
  const std::pair<const char*, bool> cases[] = {
      {"/?admin=OK", true},
      {"HTTPS://host/x", true},
      {"a/b:c", true},
      {"rtsp://user:p@ss@10.0.0.9/live.sdp", true},
      {"RTSPS://10.0.0.9:322/axis-media/media.amp?videocodec=h264", true},
      {"javascript:alert(1)", false},
      {" javascript:x", false},
      {"java\tscript:x", false},
      {"JavaScript:x", false},
      {"data:text/html,x", false},
      {"vbscript:x", false},
      {"file:///etc/passwd", false},
      {"rtsp-x://host", false},
  };
  for (const auto& [url, safe] : cases) EXPECT_EQ(ui::IsSafeUrl(url), safe) << url;
}

}  // namespace
}  // namespace uitest
