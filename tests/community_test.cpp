#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "db/settings.hpp"
#include "secrets.hpp"
#include "support/fake_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/vocabulary_fixture.hpp"

namespace pavendor {
namespace {

using testing::FakeHttpServer;
using testing::ScopedEnv;

constexpr const char* kSharePath = "/vocab/contribute";
const std::string kSessionToken = "session-token";

Json counts(std::int64_t uploaded, std::int64_t accepted, std::int64_t duplicates) {
  return {{"uploaded", uploaded}, {"accepted", accepted}, {"duplicates", duplicates}};
}

class Community : public testing::VocabularyCommands {
 protected:
  void SetUp() override {
    secrets::reset_for_testing();
    VocabularyCommands::SetUp();
    sign_in();
  }
  void TearDown() override { secrets::reset_for_testing(); }

  void sign_in() {
    with_db([](db::Connection& conn) {
      ASSERT_TRUE(db::put_setting(conn, db::kAuthTokenKey, " " + kSessionToken + " ").ok());
    });
  }

  bool signed_in() {
    bool present = false;
    with_db([&](db::Connection& conn) { present = db::read_auth_token(conn).value().has_value(); });
    return present;
  }

  // `count` learned senses "word{i}" / "tarjima{i}", ids 1 to count; the first has no part of
  // speech.
  void learn(int count) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO learned_senses (word, part_of_speech, translation, created_at) "
        "SELECT 'word' || i, CASE WHEN i = 1 THEN '' ELSE 'noun' END, 'tarjima' || i, 0 FROM n",
        count);
  }

  std::int64_t marked() {
    return count("SELECT COUNT(*) FROM learned_senses WHERE contributed_at IS NOT NULL");
  }

  std::size_t uploads() const {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.path == kSharePath;
    return n;
  }

  Json contribute() { return ok("community_contribute"); }

  FakeHttpServer server;
  ScopedEnv api{"KEPRA_API_URL", server.base_url() + "/"};
};

TEST_F(Community, SendsTheOldestTwoHundredAndMarksThem) {
  learn(250);
  server.reply("POST", kSharePath, 200, R"({"accepted": 150, "duplicates": 50, "note": "thanks"})");
  EXPECT_EQ(contribute(), counts(200, 150, 50));

  const auto request = server.last_request().value();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + kSessionToken);
  EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
  const Json body = Json::parse(request.body);
  ASSERT_EQ(body.size(), 1u);
  const Json& senses = body["senses"];
  ASSERT_EQ(senses.size(), 200u);
  EXPECT_EQ(senses[0].dump(), R"({"part_of_speech":"","uzbek":"tarjima1","word":"word1"})");
  EXPECT_EQ(senses[199].dump(),
            R"({"part_of_speech":"noun","uzbek":"tarjima200","word":"word200"})");
  EXPECT_EQ(marked(), 200);
  EXPECT_EQ(count("SELECT MAX(id) FROM learned_senses WHERE contributed_at IS NOT NULL"), 200);

  server.reply("POST", kSharePath, 200, R"({"accepted": 0, "duplicates": 50})");
  EXPECT_EQ(contribute(), counts(50, 0, 50));
  EXPECT_EQ(Json::parse(server.last_request()->body)["senses"][0]["word"], "word201");
  EXPECT_EQ(marked(), 250);

  // Nothing left: no request at all.
  EXPECT_EQ(contribute(), counts(0, 0, 0));
  EXPECT_EQ(uploads(), 2u);
}

TEST_F(Community, EveryUploadedRowIsMarkedWhateverTheSplit) {
  const struct {
    int status;
    const char* body;
    Json answer;
  } replies[] = {
      {200, R"({"accepted": 3, "duplicates": 1})", counts(5, 3, 1)},
      {201, R"({"duplicates": 5, "accepted": 0})", counts(5, 0, 5)},
      {202, R"({"accepted": -1, "duplicates": 9223372036854775807})",
       counts(5, -1, 9223372036854775807)},
  };
  for (const auto& r : replies) {
    sql("DELETE FROM learned_senses");
    learn(5);
    server.reply("POST", kSharePath, r.status, r.body);
    EXPECT_EQ(contribute(), r.answer) << r.body;
    EXPECT_EQ(marked(), 5) << r.body;
  }
}

TEST_F(Community, FailedRepliesMarkNothing) {
  const Json expired = error("VALIDATION", "Your session has expired. Please sign in again.");
  const Json missing_counts = {{"code", "BAD_RESPONSE"},
                               {"message",
                                "Unexpected response from provider: the contribute response was "
                                "missing its counts"},
                               {"transient", false}};
  const struct {
    int status;
    const char* body;
    Json error;
    bool keeps_token;
  } replies[] = {
      {500, "", {{"code", "PROVIDER_UNAVAILABLE"}, {"transient", true}}, true},
      {503, "{}", {{"code", "PROVIDER_UNAVAILABLE"}, {"transient", true}}, true},
      {404, "{}", {{"code", "NO_RESULT"}, {"transient", false}}, true},
      {429, "{}", {{"code", "QUOTA"}, {"transient", true}}, true},
      {400, "{}", {{"code", "BAD_RESPONSE"}, {"transient", false}}, true},
      {200, "not json", {{"code", "BAD_RESPONSE"}, {"transient", false}}, true},
      {200, R"({"accepted": 3})", missing_counts, true},
      {200, R"({"accepted": 3, "duplicates": 1.5})", missing_counts, true},
      {200, R"({"accepted": 3, "duplicates": "1"})", missing_counts, true},
      {200, R"({"accepted": 18446744073709551615, "duplicates": 1})", missing_counts, true},
      {200, "[3, 1]", missing_counts, true},
      {401, "{}", expired, false},
      {403, "{}", expired, false},
  };
  learn(3);
  for (const auto& r : replies) {
    sign_in();
    server.reply("POST", kSharePath, r.status, r.body);
    const Json answer = rejected("community_contribute");
    for (const auto& [key, value] : r.error.items()) {
      EXPECT_EQ(answer[key], value) << r.status << " " << r.body << ": " << answer.dump();
    }
    EXPECT_EQ(marked(), 0) << r.status << " " << r.body;
    EXPECT_EQ(signed_in(), r.keeps_token) << r.status << " " << r.body;
  }
  // Signed out by the last reply: the next call answers zeros without asking.
  const std::size_t before = uploads();
  EXPECT_EQ(contribute(), counts(0, 0, 0));
  EXPECT_EQ(uploads(), before);
}

TEST_F(Community, ZerosWithoutARequestWhenThereIsNothingToDo) {
  learn(2);
  server.reply("POST", kSharePath, 200, R"({"accepted": 2, "duplicates": 0})");
  ok("settings_update", {{"patch", {{"contributeVocabulary", false}}}});
  EXPECT_EQ(contribute(), counts(0, 0, 0));
  ok("settings_update", {{"patch", {{"contributeVocabulary", true}}}});
  with_db([](db::Connection& conn) { ASSERT_TRUE(db::delete_setting(conn).ok()); });
  EXPECT_EQ(contribute(), counts(0, 0, 0));
  EXPECT_EQ(uploads(), 0u);
  EXPECT_EQ(marked(), 0);

  sign_in();
  EXPECT_EQ(contribute(), counts(2, 2, 0));
  EXPECT_EQ(uploads(), 1u);
}

TEST_F(Community, TheDatabaseStaysFreeDuringTheUpload) {
  learn(1);
  std::atomic<bool> answered = false;
  server.on("POST", kSharePath, [&](const httplib::Request&, httplib::Response& response) {
    // Another command runs to its end while the upload waits for this answer.
    const auto other = testing::invoke(app, "tags_list");
    answered = other && other->ok;
    response.set_content(R"({"accepted": 1, "duplicates": 0})", "application/json");
  });
  EXPECT_EQ(contribute(), counts(1, 1, 0));
  EXPECT_TRUE(answered);
}

TEST_F(Community, ACallDuringAnUploadSendsNothingTwice) {
  learn(3);
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  server.on("POST", kSharePath, [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    // The first upload stays unanswered a while, or until a second one comes.
    changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return arrived > 1; });
    response.set_content(R"({"accepted": 3, "duplicates": 0})", "application/json");
  });
  auto first = std::async(std::launch::async, [&] { return contribute(); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived > 0; }));
  }
  EXPECT_EQ(contribute(), counts(0, 0, 0));
  EXPECT_EQ(first.get(), counts(3, 3, 0));
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(marked(), 3);
}

TEST_F(Community, ANetworkFailureMarksNothing) {
  learn(1);
  const int port = FakeHttpServer().port();
  ScopedEnv closed("KEPRA_API_URL", "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(rejected("community_contribute"),
            (Json{{"code", "OFFLINE"},
                  {"message", "No internet connection: could not reach the network"},
                  {"transient", true}}));
  EXPECT_EQ(marked(), 0);
  EXPECT_TRUE(signed_in());
}

}  // namespace
}  // namespace pavendor
