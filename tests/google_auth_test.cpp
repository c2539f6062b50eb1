/*
 * Drives Google sign-in end to end against two local fake servers, then checks its building blocks
 * and the `google-auth` plugin on their own. In the fixture tests, `google_sign_in` opens an
 * authorization URL through a replaced `open_url`. A thread playing the browser then fetches the
 * consent page, follows its redirect to the loopback listener and stores the pages it was served.
 * The sign-in meanwhile goes on to the token endpoint and the back end. Tests set routes and
 * options before the call, and join the browser threads through `browser_pages` before they read
 * what those threads wrote.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "commands/mod.hpp"
#include "db/database.hpp"
#include "encoding.hpp"
#include "google-auth/google_auth.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "services/auth.hpp"
#include "services/google_auth.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

using namespace services::auth;
using pavendor::testing::EnvGuard;
using pavendor::testing::FakeHttpServer;
using pavendor::testing::TempDir;
using pavendor::testing::token_for;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Served for a request that does not complete the sign-in, a denied consent included, so the text
// claims no success.
constexpr const char* kNeutralBody =
    "<!doctype html><meta charset=\"utf-8\"><title>Kepra</title><body "
    "style=\"font-family:system-ui;text-align:center;padding-top:3rem\"><h2>Sign-in</h2><p>You "
    "can close this tab and return to Kepra.</p>";
constexpr const char* kSuccessBody =
    "<!doctype html><meta charset=\"utf-8\"><title>Kepra</title><body "
    "style=\"font-family:system-ui;text-align:center;padding-top:3rem\"><h2>You're signed "
    "in</h2><p>You're signed in to Kepra. You can close this tab and return to the app.</p>";

// Builds the expected reply around a body. The headers come to 99 bytes when the body length has
// three digits, which is how 194 becomes 293 and 232 becomes 331 in the size test further down.
std::string page(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Sends `bytes` to the loopback port and reads the answer until the peer closes.
std::string raw_exchange(int port, std::string_view bytes) {
  // SOCK_CLOEXEC keeps the descriptor out of any program the process may start, which could
  // otherwise hold the connection open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  // A failed connect leaves the answer empty, so a listener that is already gone shows up as an
  // empty page and not as an exception.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // Half-closing lets the listener see end of input at once while its reply can still be read
    // here. In the other branch MSG_NOSIGNAL turns a write to a closed peer into an error where
    // SIGPIPE would end the test process.
    if (bytes.empty()) {
      ::shutdown(fd, SHUT_WR);  // a connection closed without a request
    } else {
      (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    char buffer[1024];
    ssize_t count = 0;
    // TCP may split the reply anywhere, so the loop appends until recv gives 0 at the close or -1
    // on an error. It relies on the peer closing, which the "Connection: close" replies announce.
    while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  return answer;
}

// The target goes in unescaped, so tests can send percent signs and plus signs exactly as a
// browser would put them on the wire.
std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

// Fixture holding the app, both fake servers and the scripted browser. Tests change behaviour by
// replacing `redirect_query`, `before_redirect`, `browser_enabled`, `options` or a server route
// before they start the sign-in.
class GoogleSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(pavendor::testing::make_state(dir.path(), dir / "pavendor.db"));

    // The blanks around both values are deliberate: later checks expect `desktop-client.example`
    // and `secret-Xy9`, which holds only if the sign-in trims them.
    env.set("GOOGLE_OAUTH_CLIENT_ID", "  desktop-client.example  ");
    env.set("GOOGLE_OAUTH_CLIENT_SECRET", "\tsecret-Xy9 \n");
    env.set("KEPRA_API_URL", backend.base_url());

    // Both Google endpoints point at the fake provider. The built-in client is cleared so that the
    // result depends on the environment values above and not on how the program was built.
    options.authorization_endpoint = provider.url("/o/oauth2/v2/auth");
    options.token_endpoint = provider.url("/token");
    options.builtin_client_id = std::nullopt;
    options.builtin_client_secret = std::nullopt;
    // Long enough for a slow machine, yet bounded, so a redirect that goes missing fails the test
    // in place of hanging it.
    options.wait = std::chrono::seconds(20);

    // The consent page sends the browser back to the redirect URI it was given.
    provider.on("GET", "/o/oauth2/v2/auth",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // `redirect_query` is looked up when the consent page is requested, so a test
                  // can replace it after SetUp. The redirect URI comes from the request itself,
                  // which is how the browser learns the port the listener picked.
                  const std::string query = redirect_query(req.get_param_value("state"));
                  res.status = 302;
                  res.set_header("Location", req.get_param_value("redirect_uri") + "/?" + query);
                });
    // The id token is padded with blanks so that the later back-end check proves it gets trimmed.
    // The access token is there to show that it is neither forwarded nor logged.
    provider.reply("POST", "/token", 200,
                   R"({"access_token":"ya29.provider","id_token":"  id.token.value  "})");
    // The token handed out here must come back as the bearer token on `/auth/me`, which ties the
    // two back-end calls together.
    backend.reply("POST", "/auth/google", 200, Json{{"access_token", session_token}}.dump());
    backend.reply("GET", "/auth/me", 200,
                  R"({"id":"u1","email":"learner@example.com","profile":{"display_name":"Lola"}})");

    // Returns as soon as the thread has started, as a real opener does. Browsing inside this call
    // would block, because the sign-in could not get on to answering the redirect. The URL is
    // recorded even when the browser is disabled, so tests can still see that it was opened.
    app.services().open_url = [this](const std::string& url) -> Status {
      std::lock_guard lock(mutex);
      opened.push_back(url);
      if (browser_enabled) browsers.emplace_back([this, url] { browse(url); });
      return {};
    };
  }

  // Destroying a joinable std::thread ends the process, so threads left over from a test that did
  // not call `browser_pages`, or that stopped at a failed ASSERT, are joined here.
  void TearDown() override {
    for (auto& browser : browsers) browser.join();
  }

  // A browser that asks for the favicon (and whatever else a test adds) before it follows the
  // consent page's redirect.
  void browse(const std::string& url) {
    // Raw, because httplib's client decodes the Location header it hands back.
    const std::string consent =
        raw_exchange(provider.port(), get(url.substr(provider.base_url().size())));
    // The smatch holds iterators into `consent`, so that string has to stay alive and unchanged
    // until the last use of `match`.
    std::smatch match;
    // Captures the listener's port and the still encoded path with its query. `[\s\S]` is used
    // because a dot does not match line breaks, and the lazy repeat skips the headers before
    // Location, whose name may be in any case.
    static const std::regex kRedirect(
        "^HTTP/1\\.1 302[\\s\\S]*?\r\nLocation: http://127\\.0\\.0\\.1:(\\d+)(/[^\r]*)\r\n",
        std::regex::icase);
    std::regex_search(consent, match, kRedirect);
    // Without a redirect there is no listener port to talk to. `pages` then keeps what an earlier
    // round stored.
    if (match.empty()) return;
    const int port = std::stoi(match[1]);
    std::vector<std::string> answers;
    const std::string state = consent_state(url);
    // The extra requests go out one after another, each read to its end before the next, so
    // `answers` has the same order as `before_redirect`. `{state}` becomes the real state, which
    // exists only once the URL has been opened.
    for (const auto& request : before_redirect) {
      answers.push_back(
          raw_exchange(port, std::regex_replace(request, std::regex("\\{state\\}"), state)));
    }
    // The redirect goes last, since a deciding request ends the listener's wait and later ones
    // might find nobody there. Its answer is therefore the back element of `pages`.
    answers.push_back(raw_exchange(port, get(match[2].str())));
    // The lock is taken after all network traffic, so a slow exchange does not block the thread
    // that opens URLs or reads them.
    std::lock_guard lock(mutex);
    listener_port = port;
    pages = std::move(answers);
  }

  // Takes the hex digits after `&state=`, so the parameter must not be the first in the query.
  // Gives an empty string when there is none.
  static std::string consent_state(const std::string& url) {
    std::smatch match;
    std::regex_search(url, match, std::regex("&state=([0-9a-f]+)"));
    return match.empty() ? std::string() : match[1].str();
  }

  // Returns a copy made under the lock, because tests poll this while the sign-in may be adding a
  // URL on another thread.
  std::vector<std::string> opened_urls() {
    std::lock_guard lock(mutex);
    return opened;
  }

  // Waits for the browser threads and returns the pages of the latest one to finish its run.
  // Joining has to come before locking, since `browse` takes the same mutex at its end and would
  // deadlock. Clearing the list keeps TearDown from joining a thread twice. Call it after the
  // sign-in has returned, as the list itself is walked without the lock.
  std::vector<std::string> browser_pages() {
    for (auto& browser : browsers) browser.join();
    browsers.clear();
    std::lock_guard lock(mutex);
    return pages;
  }

  // The query of the redirect to the listener, given the state the call sent.
  std::function<std::string(const std::string& state)> redirect_query =
      [](const std::string& state) { return "code=4%2F0Ab%2Bc+d&scope=email&state=" + state; };
  // Requests sent to the listener ahead of the redirect. An empty string stands for a connection
  // closed without a request.
  std::vector<std::string> before_redirect = {get("/favicon.ico")};
  bool browser_enabled = true;

  // Declared before `app` so that it is destroyed after it: the app's database lies in this
  // directory.
  TempDir dir;
  App app;
  EnvGuard env;
  FakeHttpServer provider;
  FakeHttpServer backend;
  GoogleSignInOptions options;
  const std::string session_token = token_for(R"({"sub":"u1"})");

  // Guards `opened`, `pages` and `listener_port`, which are shared between the sign-in, the
  // browser threads and the test.
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<std::thread> browsers;
  std::vector<std::string> pages;
  int listener_port = 0;
};

TEST_F(GoogleSignIn, TheWholeFlowSignsInThroughTheBrowserAndBothExchanges) {
  // Has to exist before the sign-in starts, so that the secrecy check at the end sees the messages
  // of the whole flow.
  log::Capture logs;
  const auto user = google_sign_in(app, options);
  ASSERT_TRUE(user.ok()) << user.error().message;
  // The third field comes from `display_name`, which the back end nests inside `profile`.
  EXPECT_EQ(*user, (User{"u1", "learner@example.com", "Lola"}));

  // The favicon gets the neutral page, the redirect the success page, byte for byte.
  const auto answers = browser_pages();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], page(kNeutralBody));
  EXPECT_EQ(answers[1], page(kSuccessBody));
  // Read after `browser_pages` has joined the thread that sets it. Before that the value could
  // still be 0.
  const std::string port = std::to_string(listener_port);

  // The authorization URL: trimmed client id, loopback redirect, PKCE pairs, in order.
  const auto urls = opened_urls();
  ASSERT_EQ(urls.size(), 1u);
  const std::string prefix = provider.url("/o/oauth2/v2/auth") +
                             "?client_id=desktop-client.example&redirect_uri=http%3A%2F%2F127.0.0."
                             "1%3A" +
                             port + "&response_type=code&scope=openid%20email%20profile";
  ASSERT_EQ(urls[0].substr(0, prefix.size()), prefix);
  // `pkce` points into `rest`, which is why the remainder is a named string that lives until the
  // challenge is compared below.
  std::smatch pkce;
  const std::string rest = urls[0].substr(prefix.size());
  // regex_match needs the whole remainder to fit, so an added, missing or reordered parameter
  // fails. A SHA-256 digest is 32 bytes, which makes 43 base64url characters without padding.
  ASSERT_TRUE(
      std::regex_match(rest, pkce,
                       std::regex("&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_"
                                  "method=S256&state=([0-9a-f]{32})&prompt=select_account")))
      << rest;

  // The token form carries the same redirect URI and the verifier behind the challenge.
  const auto token_requests = provider.requests();
  // The first request is the consent page and the second the token exchange. The favicon went to
  // the sign-in's own listener and does not count here.
  ASSERT_EQ(token_requests.size(), 2u);
  const auto& token = token_requests[1];
  EXPECT_EQ(token.path, "/token");
  EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
  std::smatch form;
  // The redirect carried `4%2F0Ab%2Bc+d`, which decodes to `4/0Ab+c d` and is encoded again to the
  // same text. A code passed on without decoding would show up as `4%252F0Ab`.
  ASSERT_TRUE(std::regex_match(
      token.body, form,
      std::regex("client_id=desktop-client\\.example&code=4%2F0Ab%2Bc\\+d&code_verifier=([0-9a-f]{"
                 "64})&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A" +
                 port + "&client_secret=secret-Xy9")))
      << token.body;
  // Hashing the verifier that was sent must give the challenge sent earlier. This is the check a
  // real token endpoint makes, and a fresh verifier for the second step would fail it.
  EXPECT_EQ(code_challenge(form[1].str()), pkce[1].str());

  // The back end receives the trimmed id token alone, then confirms the session.
  const auto server_requests = backend.requests();
  ASSERT_EQ(server_requests.size(), 2u);
  EXPECT_EQ(server_requests[0].path, "/auth/google");
  // Comparing the whole object, not just one key, proves that nothing else from Google's answer is
  // passed on.
  EXPECT_EQ(Json::parse(server_requests[0].body), (Json{{"id_token", "id.token.value"}}));
  EXPECT_EQ(server_requests[1].path, "/auth/me");
  EXPECT_EQ(server_requests[1].header("Authorization"), "Bearer " + session_token);
  EXPECT_TRUE(std::filesystem::exists(dir / "users" / "u1" / "pavendor.db"));

  // Neither the code nor any token reaches the log.
  for (const auto& message : logs.messages()) {
    // `0Ab` occurs in both the encoded and the decoded form of the code, so either would be
    // caught. The session token is searched for without its first 21 characters, which looks for
    // its later part even where the start is cut off.
    for (const std::string& secret : std::vector<std::string>{
             "0Ab", "id.token.value", "ya29", "secret-Xy9", session_token.substr(21)}) {
      EXPECT_THAT(message, ::testing::Not(HasSubstr(secret)));
    }
  }
}

// Each request misses by one detail: an empty code, a capitalised name, another path, a state that
// is absent, foreign or one digit too long, or an error without the right state. The all-zero
// state cannot match by chance, because a generated state has a 4 as its thirteenth digit. Even
// the closed connection and the request line without a target are answered.
TEST_F(GoogleSignIn, RequestsThatDecideNothingGetTheNeutralPageAndTheWaitGoesOn) {
  // Only "/" with this call's state may decide; everything else is answered and ignored.
  before_redirect = {
      get("/favicon.ico"),
      get("/?state={state}"),
      get("/?code=&state={state}"),
      get("/?Code=x&state={state}"),
      get("/callback?code=x&state={state}"),
      get("/favicon.ico?code=x&state={state}"),
      get("/?code=x&state=00000000000000000000000000000000"),
      get("/?code=x&state={state}0"),
      get("/?code=x"),
      get("/?error=access_denied"),
      get("/?error=access_denied&state=forged"),
      "",
      "GET\r\n\r\n",
  };
  redirect_query = [](const std::string& state) { return "code=x&state=" + state; };
  const auto user = google_sign_in(app, options);
  ASSERT_TRUE(user.ok()) << user.error().message;
  const auto answers = browser_pages();
  // Thirteen requests plus the redirect make fourteen answers. Fewer would mean that one of them
  // ended the wait early.
  ASSERT_EQ(answers.size(), before_redirect.size() + 1);
  for (std::size_t i = 0; i < before_redirect.size(); ++i) {
    EXPECT_EQ(answers[i], page(kNeutralBody)) << before_redirect[i];
  }
  EXPECT_EQ(answers.back(), page(kSuccessBody));
  // The code in the exchange is the one from the real redirect, sent after all the others.
  EXPECT_THAT(provider.requests().back().body, HasSubstr("&code=x&"));
}

TEST_F(GoogleSignIn, ARedirectWithAnotherStateNeverDecides) {
  // Keeps 31 of the 32 digits and changes the last: a state ending in `a` gets `b`, and one with
  // another ending gets `a`. The result differs every time, so a comparison of a prefix alone
  // would be caught.
  redirect_query = [](const std::string& state) {
    return "code=abc&state=" + state.substr(0, 31) + (state.back() == 'a' ? "b" : "a");
  };
  // Nothing will decide this call, so the test lasts the full wait. It is kept short but leaves
  // the browser time to fetch its page.
  options.wait = std::chrono::milliseconds(1500);
  const auto user = google_sign_in(app, options);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error(), validation_error("Google sign-in timed out. Please try again."));
  EXPECT_EQ(browser_pages().back(), page(kNeutralBody));
  EXPECT_EQ(provider.requests().size(), 1u);  // no token exchange
}

// The second query encodes the underscore as `%5F` and adds a code. It shows that the error is
// decoded before it is reported, and that an error outranks a code in the same redirect.
TEST_F(GoogleSignIn, ADeniedConsentEndsTheCallWithTheProvidersError) {
  for (const std::string query :
       {"error=access_denied&state={state}", "error=access%5Fdenied&code=zz&state={state}"}) {
    SCOPED_TRACE(query);
    redirect_query = [query](const std::string& state) {
      return std::regex_replace(query, std::regex("\\{state\\}"), state);
    };
    log::Capture logs;
    const auto user = google_sign_in(app, options);
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(user.error(), validation_error("Google sign-in didn't complete (access_denied). "
                                             "Please try again."));
    EXPECT_EQ(browser_pages().back(), page(kNeutralBody));
    EXPECT_THAT(logs.messages(),
                ::testing::Contains("Google denied the sign-in redirect: access_denied"));
  }
  // The provider's list grows over both rounds, one consent page each. A third entry would be a
  // token exchange after a denial.
  EXPECT_EQ(provider.requests().size(), 2u);  // consent pages only
}

TEST_F(GoogleSignIn, NoDecisiveRequestBeforeTheDeadlineTimesOut) {
  browser_enabled = false;
  options.wait = std::chrono::milliseconds(300);
  // Blank variables count as unset: the built-in client is used.
  env.set("GOOGLE_OAUTH_CLIENT_ID", " \t ");
  env.set("GOOGLE_OAUTH_CLIENT_SECRET", std::nullopt);
  // Built-in values are trimmed as well: the URL checked below has `built-in.client` without its
  // blanks.
  options.builtin_client_id = " built-in.client ";
  options.builtin_client_secret = "built-in-secret";
  const auto started = std::chrono::steady_clock::now();
  const auto user = google_sign_in(app, options);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error(), validation_error("Google sign-in timed out. Please try again."));
  // The 300 ms given, not the default wait of minutes; the bound leaves room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_EQ(opened_urls().size(), 1u);
  EXPECT_THAT(opened_urls()[0], HasSubstr("?client_id=built-in.client&redirect_uri="));
}

TEST_F(GoogleSignIn, MissingConfigurationFailsBeforeTheBrowserOpens) {
  // One combination of sources. An empty optional means an unset variable or no built-in value,
  // which differs from a blank string, although both must count as missing.
  struct Case {
    std::optional<std::string> env_id, env_secret;
    std::optional<std::string_view> builtin_id, builtin_secret;
  };
  // Each row lacks a usable id or a usable secret. Half a pair is as bad as none, and an id that
  // is not UTF-8 counts as absent even beside a good secret.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"   ", " ", "", "  "},
      {"id", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "secret", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "id", " \n"},
      {std::string("\xff\xfe"), "secret", std::nullopt, std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    env.set("GOOGLE_OAUTH_CLIENT_ID", c.env_id);
    env.set("GOOGLE_OAUTH_CLIENT_SECRET", c.env_secret);
    options.builtin_client_id = c.builtin_id;
    options.builtin_client_secret = c.builtin_secret;
    const auto user = google_sign_in(app, options);
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(user.error(), validation_error("Google sign-in isn't set up on this computer yet."));
  }
  // Checked once after the loop, which covers every row, since `opened` is not cleared between
  // them.
  EXPECT_TRUE(opened_urls().empty());
}

TEST_F(GoogleSignIn, AFailingOpenerEndsTheCall) {
  // Replaces the fixture's opener, so no browser thread starts. The error keeps its kind and gains
  // a prefix that says what was being attempted.
  app.services().open_url = [](const std::string&) -> Status {
    return internal_error("xdg-open exited with 3");
  };
  const auto user = google_sign_in(app, options);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(
      user.error(),
      internal_error("could not open the browser for Google sign-in: xdg-open exited with 3"));
}

TEST_F(GoogleSignIn, TokenEndpointStatusesMapToTheirErrors) {
  struct Case {
    int status;
    AppError expected;
  };
  // 503 has a text of its own while 500 gets the general one with its number. 404 carries an empty
  // message, and 402 falls through to an unexpected response.
  const Case cases[] = {
      {400, validation_error("Google sign-in could not be completed. Please try again.")},
      {401, validation_error("Google sign-in could not be completed. Please try again.")},
      {402, {ErrorKind::BadResponse, "unexpected response (402)"}},
      {404, {ErrorKind::NoResult, ""}},
      {503,
       {ErrorKind::ProviderUnavailable,
        "Google sign-in isn't available right now. Please try again."}},
      {500, {ErrorKind::ProviderUnavailable, "the service returned an error (500)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The blanks around the body must be gone from the logged line, which expects the JSON
    // directly after the dash.
    provider.reply("POST", "/token", c.status, "  {\"error\":\"invalid_grant\"}\n");
    log::Capture logs;
    const auto user = google_sign_in(app, options);
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(user.error(), c.expected);
    EXPECT_THAT(logs.messages(), ::testing::Contains("Google token exchange failed: HTTP " +
                                                     std::to_string(c.status) +
                                                     " \u2014 {\"error\":\"invalid_grant\"}"));
    // Joins this round's browser before the next begins, so two of them do not write `pages` at
    // the same time.
    browser_pages();
  }
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(GoogleSignIn, TokenAnswersWithoutAUsableIdTokenAreBadResponses) {
  // A blank string, a number, a missing key, an array and null all give the same error, so a wrong
  // type is treated like an absence. Status 200 alone is not enough.
  for (const char* body : {R"({"id_token":"   "})", R"({"id_token":42})", R"({"access_token":"a"})",
                           R"(["id_token"])", R"({"id_token":null})"}) {
    SCOPED_TRACE(body);
    provider.reply("POST", "/token", 200, body);
    const auto user = google_sign_in(app, options);
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(user.error(),
              (AppError{ErrorKind::BadResponse, "Google's sign-in response carried no id token"}));
    browser_pages();
  }
  // Text that is not JSON fails earlier, in parsing, so just the kind of the error is compared.
  provider.reply("POST", "/token", 200, "<html>not json</html>");
  const auto user = google_sign_in(app, options);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().kind, ErrorKind::BadResponse);
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(GoogleSignIn, BackEndRejectionsUseTheSameMapping) {
  const std::pair<int, AppError> cases[] = {
      {403, validation_error("Google sign-in could not be completed. Please try again.")},
      {503,
       {ErrorKind::ProviderUnavailable,
        "Google sign-in isn't available right now. Please try again."}},
      {429,
       {ErrorKind::Quota,
        "the free translation service is busy right now. Please try again in a minute"}},
  };
  // The token exchange succeeds in each round, so the rejection comes from `/auth/google`. The log
  // line names that path, which tells it apart from a failure at Google.
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(status);
    backend.reply("POST", "/auth/google", status, " nope ");
    log::Capture logs;
    const auto user = google_sign_in(app, options);
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(user.error(), expected);
    EXPECT_THAT(logs.messages(),
                ::testing::Contains("server /auth/google rejected the sign-in: HTTP " +
                                    std::to_string(status) + " \u2014 nope"));
    browser_pages();
  }
  // A token of blanks counts as none, even with status 200.
  backend.reply("POST", "/auth/google", 200, R"({"access_token":"  "})");
  const auto user = google_sign_in(app, options);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error(),
            (AppError{ErrorKind::BadResponse, "the sign-in response carried no token"}));
}

TEST_F(GoogleSignIn, TheCommandAnswersTheUserOrTheErrorObject) {
  env.set("GOOGLE_OAUTH_CLIENT_ID", std::nullopt);
  env.set("GOOGLE_OAUTH_CLIENT_SECRET", std::nullopt);
  // The command is called without the fixture's options, so the fixture cannot clear a built-in
  // client for it. With one present the call could get past the configuration check and the
  // expected error would not come.
  if (builtin_value(builtin_google_client_id()) || builtin_value(builtin_google_client_secret())) {
    GTEST_SKIP() << "this build carries a built-in Google client";
  }
  const auto answer = pavendor::testing::invoke(app, "auth_google");
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(
      answer->value,
      app_error_to_json(validation_error("Google sign-in isn't set up on this computer yet.")));
  EXPECT_TRUE(opened_urls().empty());
}

// Closing the program while the browser has not come back cancels the wait: the process must not
// linger for the rest of the 300 seconds after its window is gone.
TEST_F(GoogleSignIn, ClosingTheProgramCancelsTheWaitForTheBrowser) {
  browser_enabled = false;
  // The callback may run on another thread and be copied on the way. A promise cannot be copied,
  // so the lambda shares ownership of it, which also keeps it alive until the answer arrives.
  auto done = std::make_shared<std::promise<pavendor::testing::Answer>>();
  auto answer = done->get_future();
  ASSERT_TRUE(commands::invoke_handler(app, "auth_google", Json::object(),
                                       [done](bool ok, std::string json) {
                                         done->set_value({ok, Json::parse(json)});
                                       }));
  const auto opened_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Shutting down before the URL is open would test a call that had not begun to wait. The loop
  // polls every 10 ms and gives up after 60 seconds, when the ASSERT below reports it.
  while (opened_urls().empty() && std::chrono::steady_clock::now() < opened_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(opened_urls().size(), 1u) << "the browser was never opened";

  const auto closing = std::chrono::steady_clock::now();
  app.shutdown();
  // Cancelled, not waited out: the wait for the browser lasts minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(30));
  // A zero timeout means the answer must already be there when `shutdown` returns. The call is
  // answered with an error and not dropped.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto cancelled = answer.get();
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.value["code"], "INTERNAL");
}

// A state is a version 4 UUID in hex without hyphens, and a verifier is two of them joined, 64
// characters. The fixed 4 and the `[89ab]` digit are the version and variant marks. Twenty rounds
// put forty values into one set, so a repeat of either kind fails.
TEST(GooglePkce, VerifierChallengeAndStateHaveTheirForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string verifier = new_code_verifier();
    EXPECT_THAT(verifier, MatchesRegex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"
                                       "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
    EXPECT_THAT(code_challenge(verifier), MatchesRegex("[A-Za-z0-9_-]{43}"));
    const std::string state = new_state_value();
    EXPECT_THAT(state, MatchesRegex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
    EXPECT_TRUE(seen.insert(verifier).second);
    EXPECT_TRUE(seen.insert(state).second);
  }
  // The published S256 example.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(GoogleUrls, AuthorizationUrlAndTokenFormEncodeTheirValues) {
  // In the URL a space becomes `%20`, and `é` is encoded as its two UTF-8 bytes, `%C3%A9`. Tilde,
  // dot, hyphen and underscore stay as they are.
  EXPECT_EQ(authorization_url("https://auth.example/o/oauth2/v2/auth",
                              {.client_id = "a b+c/é",
                               .redirect_uri = "http://127.0.0.1:5000",
                               .code_challenge = "Ab-_9",
                               .state = "s~."}),
            "https://auth.example/o/oauth2/v2/auth?client_id=a%20b%2Bc%2F%C3%A9&redirect_uri=http%"
            "3A%2F%2F127.0.0.1%3A5000&response_type=code&scope=openid%20email%20profile&code_"
            "challenge=Ab-_9&code_challenge_method=S256&state=s~.&prompt=select_account");
  // The form differs from the URL in writing a space as a plus sign, so `4/0 x+y` becomes
  // `4%2F0+x%2By`. The characters `!()*` are left alone.
  EXPECT_EQ(token_form({.client_id = "id!()*",
                        .client_secret = "GOCSPX-a_b",
                        .redirect_uri = "http://127.0.0.1:80",
                        .code = "4/0 x+y&z=é",
                        .code_verifier = "v"}),
            "client_id=id!()*&code=4%2F0+x%2By%26z%3D%C3%A9&code_verifier=v&grant_type="
            "authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A80&client_secret=GOCSPX-a_b");
}

TEST(GoogleRedirect, QueryValuesDecodeLeniently) {
  // A percent sign without two hex digits after it stays as text, so in `%%41` the first one is
  // kept and the rest gives `A`. Bytes that are not valid UTF-8 become U+FFFD, and the cut-off
  // sequence `%E2%82` gives one such mark, not two.
  const std::pair<std::string_view, std::string> cases[] = {
      {"a+b", "a b"},  {"%41", "A"},      {"%4a", "J"},         {"%4A", "J"},
      {"%zz", "%zz"},  {"x%4", "x%4"},    {"%", "%"},           {"%%41", "%A"},
      {"%C3%A9", "é"}, {"%FF", "\uFFFD"}, {"%E2%82", "\uFFFD"}, {"4%2F0Ab", "4/0Ab"},
      {"", ""},
  };
  for (const auto& [raw, decoded] : cases) EXPECT_EQ(decode_query_value(raw), decoded) << raw;
}

TEST(GoogleRedirect, RequestsAreReadFromTheirTargetsQuery) {
  struct Case {
    std::string bytes;
    RedirectRequest expected;
  };
  // The last of two equal names wins, names are case-sensitive, and a name without a value gives
  // an empty string while an absent one gives none. A run of blanks separates the parts of the
  // request line, and U+3000 counts as a blank. A line break ends that line, so a target on the
  // next one is not found. Invalid bytes do not stop the reading.
  const Case cases[] = {
      {get("/?code=a&state=s"), {true, "/", "a", "s", std::nullopt}},
      {get("/callback?state=s&code=one&code=two"), {true, "/callback", "two", "s", std::nullopt}},
      {get("/?Code=x&STATE=y&scope=email"), {true, "/", std::nullopt, std::nullopt, std::nullopt}},
      {get("/?code&state=&&error=access_denied"), {true, "/", "", "", "access_denied"}},
      {get("/favicon.ico"), {true, "/favicon.ico", std::nullopt, std::nullopt, std::nullopt}},
      {"GET\t /?code=c%2B1&state=s\u3000HTTP/1.1", {true, "/", "c+1", "s", std::nullopt}},
      {"GET\r\n/?code=a&state=s HTTP/1.1", {false, "", std::nullopt, std::nullopt, std::nullopt}},
      {"", {false, "", std::nullopt, std::nullopt, std::nullopt}},
      {"\xff /?code=\xfe&state=s", {true, "/", "\uFFFD", "s", std::nullopt}},
  };
  // Fields are compared one by one so that a failure shows which of them is wrong.
  for (const auto& c : cases) {
    const RedirectRequest got = examine_request(c.bytes);
    EXPECT_EQ(got.has_target, c.expected.has_target) << c.bytes;
    EXPECT_EQ(got.path, c.expected.path) << c.bytes;
    EXPECT_EQ(got.code, c.expected.code) << c.bytes;
    EXPECT_EQ(got.state, c.expected.state) << c.bytes;
    EXPECT_EQ(got.error, c.expected.error) << c.bytes;
  }
}

TEST(GoogleRedirect, ReplyPagesAreByteExact) {
  // The constants above are measured too, because an edit made to both them and the program would
  // otherwise pass unnoticed.
  EXPECT_EQ(std::string_view(kSuccessBody).size(), 232u);
  EXPECT_EQ(std::string_view(kNeutralBody).size(), 194u);
  EXPECT_EQ(reply_page(true), page(kSuccessBody));
  EXPECT_EQ(reply_page(false), page(kNeutralBody));
  EXPECT_EQ(reply_page(true).size(), 331u);
  EXPECT_EQ(reply_page(false).size(), 293u);
}

TEST(GoogleConfig, SourcesGiveTrimmedValuesOrNone) {
  EnvGuard env;
  // Trimming covers Unicode blanks such as U+00A0 and U+3000 but leaves inner ones, so `a b`
  // survives. One invalid byte rejects the whole value; it is not repaired as in the redirect
  // query.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"\u00a0\u2003", std::nullopt},  // Unicode blanks
      {"  id.apps  ", "id.apps"},
      {"\u3000a b\u3000", "a b"},
      {std::string("ok\xff"), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    env.set("PAVENDOR_TEST_GOOGLE_VALUE", value);
    EXPECT_EQ(env_override("PAVENDOR_TEST_GOOGLE_VALUE"), expected) << value.value_or("<unset>");
  }
  EXPECT_EQ(builtin_value(" \u2003built.in\t"), "built.in");
  EXPECT_EQ(builtin_value("  "), std::nullopt);
  EXPECT_EQ(builtin_value(std::nullopt), std::nullopt);
}

// Adds statuses the sign-in tests leave out: 410 is treated like 404, and 502 like other server
// failures.
TEST(GoogleStatus, StatusesMapAsTheSignInExpects) {
  EXPECT_EQ(google_status_error(403).kind, ErrorKind::Validation);
  EXPECT_EQ(google_status_error(402).kind, ErrorKind::BadResponse);
  EXPECT_EQ(google_status_error(410).kind, ErrorKind::NoResult);
  EXPECT_EQ(google_status_error(502).kind, ErrorKind::ProviderUnavailable);
  EXPECT_EQ(google_status_error(503).message,
            "Google sign-in isn't available right now. Please try again.");
}

// Calls the plugin as the shell routes it; none when the plugin does not take the call.
std::optional<pavendor::testing::Answer> call_plugin(App& app, std::string_view name, Json args) {
  // Runs on every call, so registering again must do no harm.
  plugins::register_google_auth_plugin();
  auto done = std::make_shared<std::promise<pavendor::testing::Answer>>();
  auto future = done->get_future();
  const bool taken =
      commands::invoke_plugin(app, name, std::move(args), [done](bool ok, std::string json) {
        done->set_value({ok, Json::parse(json)});
      });
  // Returns before waiting, since a call nobody took would leave the promise unfulfilled.
  if (!taken) return std::nullopt;
  // Aborting stops the whole run at this point, where going on to `get` could block without end.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) std::abort();
  return future.get();
}

TEST(GoogleAuthPlugin, WellFormedRequestsAreRefusedWithTheFixedText) {
  App app;
  // An object with an unknown field, an empty client id and the positional array form all count as
  // well formed. The refusal is a plain string, not the error object that `auth_google` answers
  // with.
  for (const char* payload :
       {R"({"serverClientId":"x"})", R"({"serverClientId":"","autoSelectEnabled":true,"extra":1})",
        R"(["x"])", R"(["x",true,false])"}) {
    const auto answer =
        call_plugin(app, "plugin:google-auth|sign_in", Json{{"payload", Json::parse(payload)}});
    ASSERT_TRUE(answer.has_value()) << payload;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json("Native Google sign-in is only available on Android."))
        << payload;
  }
}

TEST(GoogleAuthPlugin, MalformedPayloadsAreArgumentErrors) {
  App app;
  // The payload may be an object or an array of one to three elements, so four and zero are both
  // refused with their length. A missing `payload` key is reported differently from a payload that
  // lacks its required field.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "command sign_in missing required key payload"},
      {Json{{"payload", Json::object()}}, "missing field `serverClientId`"},
      {Json{{"payload", {{"serverClientId", 3}}}}, "invalid type: integer `3`, expected a string"},
      {Json{{"payload", {{"serverClientId", "x"}, {"autoSelectEnabled", "yes"}}}},
       "invalid type: string \"yes\", expected a boolean"},
      {Json{{"payload", Json::parse(R"(["a",true,false,true])")}},
       "invalid length 4, expected struct SignInRequest with 1 to 3 elements"},
      {Json{{"payload", Json::array()}},
       "invalid length 0, expected struct SignInRequest with 1 to 3 elements"},
      {Json{{"payload", "x"}}, "invalid type: string \"x\", expected struct SignInRequest"},
  };
  for (const auto& [args, message] : cases) {
    const auto answer = call_plugin(app, "plugin:google-auth|sign_in", args);
    ASSERT_TRUE(answer.has_value()) << args.dump();
    EXPECT_FALSE(answer->ok);
    // Every message carries the same prefix naming the argument and the command, so the table
    // lists just the part that varies.
    EXPECT_EQ(answer->value, Json("invalid args `payload` for command `sign_in`: " + message));
  }
}

TEST(GoogleAuthPlugin, OnlyTheExactCommandNameIsHandled) {
  App app;
  // A changed case, a trailing blank or an empty command leaves the call untaken. That is
  // different from an error answer, which would have a value here.
  for (const char* name : {"plugin:google-auth|Sign_in", "plugin:google-auth|sign_in ",
                           "plugin:google-auth|signIn", "plugin:google-auth|"}) {
    EXPECT_FALSE(call_plugin(app, name, Json{{"payload", {{"serverClientId", "x"}}}}).has_value())
        << name;
  }
}

TEST(GoogleAuthPlugin, SetUpKeepsTheFirstManagedState) {
  App app;
  plugins::google_auth_setup(app);
  const auto* first = plugins::managed_google_auth(app);
  ASSERT_NE(first, nullptr);
  // The second set-up must leave the same object in place. Replacing it would leave the pointer
  // taken above dangling.
  plugins::google_auth_setup(app);
  EXPECT_EQ(plugins::managed_google_auth(app), first);
  EXPECT_EQ(first->app, &app);
}

}  // namespace
}  // namespace pavendor
