/*
 * Runs the partner_ws_ticket command against a fake HTTP server and checks the socket URL it
 * answers, the errors it makes of bad replies, and which failures cost the user the stored token.
 * The fixture signs in through the settings table and points KEPRA_API_URL at the server; a test
 * then sets a reply, runs the command and reads the recorded requests or the database. The scheme
 * rewrite has a table test of its own that needs no server.
 */
#include <gtest/gtest.h>

#include <string>

#include "db/settings.hpp"
#include "secrets.hpp"
#include "services/partner.hpp"
#include "support/fake_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/vocabulary_fixture.hpp"

namespace pavendor {
namespace {

using testing::FakeHttpServer;
using testing::ScopedEnv;

constexpr const char* kTicketPath = "/partner/ticket";
const std::string kAccountToken = "session-token";

class PartnerTicket : public testing::VocabularyCommands {
 protected:
  void SetUp() override {
    secrets::reset_for_testing();
    VocabularyCommands::SetUp();
    sign_in();
  }
  void TearDown() override { secrets::reset_for_testing(); }

  void sign_in() {
    with_db([](db::Connection& conn) {
      // The token is stored with a space on each side, while the first test expects the header to
      // carry it bare, so the padding has to go between storage and request.
      ASSERT_TRUE(db::put_setting(conn, db::kAuthTokenKey, " " + kAccountToken + " ").ok());
    });
  }

  bool signed_in() {
    bool present = false;
    with_db([&](db::Connection& conn) { present = db::read_auth_token(conn).value().has_value(); });
    return present;
  }

  std::string socket_base() const {
    // The base URL in the environment ends in a slash and this has just one before ws, so an equal
    // URL also shows that the slashes are not doubled.
    return "ws://127.0.0.1:" + std::to_string(server.port()) + "/ws/partner?ticket=";
  }

  FakeHttpServer server;
  // Must stay below server: members are initialised in declaration order and this one asks the
  // server for its address.
  ScopedEnv api{"KEPRA_API_URL", server.base_url() + "/"};
};

TEST_F(PartnerTicket, AnswersTheSocketUrlWithTheTicketAsIssued) {
  // Surrounding whitespace is trimmed, but the ticket is not percent-encoded: a&b+c=d%20/e goes
  // into the query exactly as it came.
  const struct {
    const char* body;
    std::string ticket;
  } replies[] = {
      {R"({"ticket": "abc123"})", "abc123"},
      {R"({"ticket": " \t padded \n", "expires": 30})", "padded"},
      {R"({"ticket": "a&b+c=d%20/e"})", "a&b+c=d%20/e"},
  };
  for (const auto& r : replies) {
    server.reply("POST", kTicketPath, 200, r.body);
    EXPECT_EQ(ok("partner_ws_ticket"), (Json{{"url", socket_base() + r.ticket}})) << r.body;
  }
  const auto request = server.last_request().value();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + kAccountToken);
  EXPECT_EQ(Json::parse(request.body), Json::object());
  EXPECT_TRUE(signed_in());
}

TEST_F(PartnerTicket, SignedOutSendsNothing) {
  with_db([](db::Connection& conn) { ASSERT_TRUE(db::delete_setting(conn).ok()); });
  // A usable reply is ready, so the refusal can come only from the missing token.
  server.reply("POST", kTicketPath, 200, R"({"ticket": "abc"})");
  EXPECT_EQ(rejected("partner_ws_ticket"), error("VALIDATION", "You are not signed in."));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PartnerTicket, FailedRepliesAndWhetherTheTokenSurvives) {
  const Json expired = error("VALIDATION", "Your session has expired. Please sign in again.");
  const Json no_ticket = error("BAD_RESPONSE",
                               "Unexpected response from provider: the partner ticket response "
                               "carried no ticket");
  const struct {
    int status;
    const char* body;
    Json error;
    bool keeps_token;
  } replies[] = {
      {403, R"({"ticket": "abc"})", expired, false},
      {401, "{}", expired, false},
      {500, R"({"ticket": "abc"})", {{"code", "PROVIDER_UNAVAILABLE"}, {"transient", true}}, true},
      {404, "{}", {{"code", "NO_RESULT"}, {"transient", false}}, true},
      {429, "{}", {{"code", "QUOTA"}, {"transient", true}}, true},
      {200, "not json", {{"code", "BAD_RESPONSE"}, {"transient", false}}, true},
      {200, R"({"ticket": 42})", no_ticket, true},
      {200, R"({"ticket": null})", no_ticket, true},
      {200, R"({"ticket": "  "})", no_ticket, true},
      {200, R"({"tickets": "abc"})", no_ticket, true},
      {200, R"(["abc"])", no_ticket, true},
      {200, R"("abc")", no_ticket, true},
  };
  for (const auto& r : replies) {
    // A 401 or 403 in the round before has removed the token, so each round signs in afresh.
    sign_in();
    server.reply("POST", kTicketPath, r.status, r.body);
    const Json answer = rejected("partner_ws_ticket");
    // Only the keys listed in the row are compared, so a row may leave the message open.
    for (const auto& [key, value] : r.error.items()) {
      EXPECT_EQ(answer[key], value) << r.status << " " << r.body << ": " << answer.dump();
    }
    EXPECT_EQ(signed_in(), r.keeps_token) << r.status << " " << r.body;
  }
}

TEST_F(PartnerTicket, ANetworkFailureKeepsTheToken) {
  // The temporary server is destroyed at the end of this statement, which leaves a port number
  // with no server of this test behind it.
  const int port = FakeHttpServer().port();
  ScopedEnv closed("KEPRA_API_URL", "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(rejected("partner_ws_ticket")["code"], "OFFLINE");
  EXPECT_TRUE(signed_in());
}

// Only a lower-case http or https scheme is rewritten; HTTPS, httpx and an empty text come back
// unchanged.
TEST(PartnerSocketBase, SchemeBecomesItsSocketForm) {
  const struct {
    const char* base;
    const char* socket;
  } cases[] = {
      {"https://api.example.com", "wss://api.example.com"},
      {"http://127.0.0.1:8080/v1", "ws://127.0.0.1:8080/v1"},
      {"HTTPS://api.example.com", "HTTPS://api.example.com"},
      {"ftp://host", "ftp://host"},
      {"httpx://host", "httpx://host"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(services::partner::websocket_base_url(c.base), c.socket) << c.base;
  }
}

}  // namespace
}  // namespace pavendor
