#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/groups.hpp"
#include "db/tags.hpp"
#include "support/served_program.hpp"
#include "support/values.hpp"
#include "support/vocabulary_fixture.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

using pavendor::testing::kDay;
using pavendor::testing::repeat;
using Strings = std::vector<std::string>;

constexpr std::int64_t kThirtyDays = 30 * kDay;

class Tags : public testing::VocabularyCommands {
 protected:
  Json create(std::string_view name, std::optional<std::string_view> color = std::nullopt) {
    Json args = {{"name", name}};
    if (color) args["color"] = *color;
    return ok("tags_create", args);
  }
};

TEST_F(Tags, CreateCleansTheNameAndFindsAnExistingTag) {
  const Json phrasal = create("  Phrasal \t  verbs ");
  EXPECT_EQ(phrasal["name"], "Phrasal verbs");
  EXPECT_EQ(phrasal["isSystem"], false);
  EXPECT_EQ(phrasal["usageCount"], 0);
  EXPECT_EQ(create("phrasal VERBS", std::string_view("#000000")), phrasal);
  EXPECT_EQ(create("learned")["id"], "tag-sys-learned");

  const struct {
    std::string name;
    const char* message;  // nullptr: created
  } cases[] = {
      {std::string(40, 'a'), nullptr},
      {std::string(41, 'b'), "That tag name is too long."},
      {repeat("ş", 40), nullptr},
      {repeat("ş", 41), "That tag name is too long."},
      {std::string(20, 'c') + "    " + std::string(19, 'c'), nullptr},
      {" \t\n", "A tag needs a name."},
      {"", "A tag needs a name."},
  };
  for (const auto& c : cases) {
    if (!c.message) {
      EXPECT_EQ(create(c.name)["name"], collapse_whitespace(c.name));
    } else {
      EXPECT_EQ(rejected("tags_create", {{"name", c.name}}), error("VALIDATION", c.message));
    }
  }
  EXPECT_TRUE(rejected("tags_create", Json::object()).is_string());
}

TEST_F(Tags, ColoursComeFromThePaletteOrAreNormalised) {
  // Four built-in tags: the first learner tag takes palette entry 4.
  EXPECT_EQ(create("one")["color"], "#8B5CF6");
  const Json two = create("two");
  EXPECT_EQ(two["color"], "#0EA5E9");
  ok("tags_delete", {{"id", two["id"]}});
  // The count went back, so the colour repeats.
  EXPECT_EQ(create("three")["color"], "#0EA5E9");
  for (int i = 0; i < 2; ++i) create("filler " + std::to_string(i));
  // Eight tags now: the palette wraps to its start.
  EXPECT_EQ(create("wrapped")["color"], "#4F5BD5");

  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"abc", "#ABC"},       {" #a1b2c3 ", "#A1B2C3"}, {"#FfF", "#FFF"}, {"##abc", "#64748B"},
      {"red", "#64748B"},    {"#abcd", "#64748B"},     {"", "#64748B"},  {"#", "#64748B"},
      {"abcdeg", "#64748B"}, {"# abc", "#64748B"},
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(create("colour " + std::to_string(n++), std::string_view(c.given))["color"], c.stored)
        << c.given;
  }
}

TEST_F(Tags, UpdateRenamesRecoloursAndProtectsBuiltInNames) {
  const Json verbs = create("verbs");
  create("nouns");
  const Json built_in =
      ok("tags_update", {{"id", "tag-sys-new"}, {"name", "Fresh"}, {"color", "0f0"}});
  EXPECT_EQ(built_in["name"], "New");
  EXPECT_EQ(built_in["color"], "#0F0");
  EXPECT_EQ(built_in["isSystem"], true);

  EXPECT_EQ(ok("tags_update", {{"id", verbs["id"]}, {"name", "Verbs"}})["name"], "Verbs");
  EXPECT_EQ(ok("tags_update", {{"id", verbs["id"]}})["name"], "Verbs");
  EXPECT_EQ(
      ok("tags_update", {{"id", verbs["id"]}, {"name", nullptr}, {"color", nullptr}})["color"],
      verbs["color"]);
  const struct {
    Json args;
    Json error;
  } failures[] = {
      {{{"id", verbs["id"]}, {"name", "NOUNS"}},
       error("VALIDATION", "A tag with that name already exists.")},
      {{{"id", verbs["id"]}, {"name", "  new "}},
       error("VALIDATION", "A tag with that name already exists.")},
      {{{"id", verbs["id"]}, {"name", " "}}, error("VALIDATION", "A tag needs a name.")},
      {{{"id", verbs["id"]}, {"name", std::string(41, 'v')}},
       error("VALIDATION", "That tag name is too long.")},
      {{{"id", "missing"}, {"name", "x"}}, error("NOT_FOUND", "That tag could not be found")},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(rejected("tags_update", f.args), f.error) << f.args.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name = 'Verbs'"), 1);
}

TEST_F(Tags, DeleteTakesTheLinksButNotTheWords) {
  const std::string a = save("a", {{"tags", {"shared", "other"}}});
  save("b", {{"tags", {"shared"}}});
  save("c", {{"tags", {"shared"}}});
  const std::string shared = text("SELECT id FROM tags WHERE name = 'shared'").value();
  EXPECT_EQ(ok("tags_delete", {{"id", shared}}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_tags WHERE tag_id = ?1", shared), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 3);
  const Json item = ok("vocabulary_get", {{"id", a}});
  Strings names;
  for (const auto& tag : item["tags"]) names.push_back(tag["name"].get<std::string>());
  EXPECT_EQ(names, (Strings{"New", "other"}));
  EXPECT_EQ(rejected("tags_delete", {{"id", shared}}),
            error("NOT_FOUND", "That tag could not be found"));
  for (const char* id : {"tag-sys-new", "tag-sys-important"}) {
    EXPECT_EQ(rejected("tags_delete", {{"id", id}}),
              error("VALIDATION", "Built-in tags cannot be deleted."));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE is_system = 1"), 4);
}

TEST_F(Tags, ListPutsBuiltInTagsFirstThenNamesWithUsageCounts) {
  save("a", {{"tags", {"zeta", "Alpha"}}});
  save("b", {{"tags", {"alpha2"}}, {"status", "learned"}});
  create("beta");
  const Json list = ok("tags_list");
  Strings names;
  std::vector<std::int64_t> counts;
  for (const auto& tag : list) {
    names.push_back(tag["name"].get<std::string>());
    counts.push_back(tag["usageCount"].get<std::int64_t>());
  }
  EXPECT_EQ(names, (Strings{"Difficult", "Important", "Learned", "New", "Alpha", "alpha2", "beta",
                            "zeta"}));
  EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 0, 1, 1, 1, 1, 0, 1}));
}

TEST_F(Tags, LinkingSkipsOnlyTagsThatNoLongerExist) {
  const std::string word = save("word", {{"status", "learning"}});
  const std::string gone = create("gone")["id"];
  const std::string kept = create("kept")["id"];
  ok("tags_delete", {{"id", gone}});
  with_db([&](db::Connection& conn) {
    const std::int64_t before = *conn.query_int64("SELECT COUNT(*) FROM tags");
    auto ids = db::resolve_tag_names(conn, {"verbs", "Verbs", "  ", "verbs ", "KEPT"});
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(ids->size(), 2u);
    EXPECT_EQ(ids->back(), kept);
    EXPECT_EQ(*conn.query_int64("SELECT COUNT(*) FROM tags"), before + 1);

    ASSERT_TRUE(db::set_vocabulary_tags(conn, word, {gone, kept, kept}).ok());
    auto linked = db::list_word_tags(conn, word);
    ASSERT_TRUE(linked.ok());
    ASSERT_EQ(linked->size(), 1u);
    EXPECT_EQ(linked->front().id, kept);
    ASSERT_TRUE(db::set_vocabulary_tags(conn, word, {}).ok());
    EXPECT_TRUE(db::list_word_tags(conn, word)->empty());

    // A tag that cannot be read for another reason is a failure, not a skip.
    ASSERT_TRUE(conn.exec("ALTER TABLE tags RENAME TO tags_elsewhere").ok());
    const auto failed = db::set_vocabulary_tags(conn, word, {kept});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), (AppError{ErrorKind::Database, "no such table: tags"}));
  });
}

// --- groups -----------------------------------------------------------------------------------

class Groups : public testing::VocabularyCommands {};

TEST_F(Groups, CreateCleansTheNameAndRefusesTakenNames) {
  const Json travel = ok("groups_create", {{"name", "  Phrasal   verbs  "}});
  EXPECT_EQ(travel["name"], "Phrasal verbs");
  EXPECT_EQ(travel["folderId"], nullptr);
  EXPECT_EQ(travel["createdAt"], travel["updatedAt"]);
  EXPECT_EQ(travel["stats"].dump(),
            R"({"wordCount":0,"dueCount":0,"weakCount":0,"strongCount":0})");
  Strings keys;
  for (auto it = travel.begin(); it != travel.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Strings{"id", "name", "folderId", "createdAt", "updatedAt", "stats"}));

  group("Travel");
  const struct {
    std::string name;
    Json error;  // null: created
  } cases[] = {
      {std::string(60, 'g'), nullptr},
      {std::string(61, 'g'), error("VALIDATION", "That vocabulary group name is too long.")},
      {repeat("ç", 60), nullptr},
      {"   ", error("VALIDATION", "A vocabulary group needs a name.")},
      {" travel ", error("DUPLICATE", "The group name \"travel\" is already in use")},
      {"TRAVEL", error("DUPLICATE", "The group name \"TRAVEL\" is already in use")},
      // Only ASCII letters fold.
      {"Çay", nullptr},
      {"çay", nullptr},
      // An accent typed apart from its letter, control and invisible characters.
      {"C\u0327ay", error("DUPLICATE", "The group name \"\u00C7ay\" is already in use")},
      {"\u200B", error("VALIDATION", "A vocabulary group needs a name.")},
      {std::string("Deck\0one", 8), nullptr},
      {std::string("Deck\0two", 8), nullptr},
  };
  for (const auto& c : cases) {
    if (c.error.is_null()) {
      EXPECT_EQ(ok("groups_create", {{"name", c.name}})["name"], visible_name(c.name));
    } else {
      EXPECT_EQ(rejected("groups_create", {{"name", c.name}}), c.error) << c.name;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_groups"), 8);
}

TEST_F(Groups, UpdateRenamesAndAlwaysMovesTheChangeTime) {
  const std::string travel = group("Travel");
  group("Food");
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  const Json renamed = ok("groups_update", {{"id", travel}, {"name", "TRAVEL"}});
  EXPECT_EQ(renamed["name"], "TRAVEL");
  EXPECT_GT(renamed["updatedAt"].get<std::int64_t>(), 1);
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  EXPECT_GT(
      ok("groups_update", {{"id", travel}, {"name", "TRAVEL"}})["updatedAt"].get<std::int64_t>(),
      1);
  const struct {
    Json args;
    Json error;
  } failures[] = {
      {{{"id", "missing"}, {"name", ""}},
       error("NOT_FOUND", "That vocabulary group could not be found")},
      {{{"id", travel}, {"name", "food"}},
       error("DUPLICATE", "The group name \"food\" is already in use")},
      {{{"id", travel}, {"name", std::string(61, 'x')}},
       error("VALIDATION", "That vocabulary group name is too long.")},
  };
  for (const auto& f : failures) EXPECT_EQ(rejected("groups_update", f.args), f.error);
  EXPECT_EQ(text("SELECT name FROM vocabulary_groups WHERE id = ?1", travel), "TRAVEL");
}

TEST_F(Groups, ListIsNewestChangeFirstThenByName) {
  const std::string beta = group("beta");
  const std::string alpha = group("Alpha");
  const std::string gamma = group("gamma");
  sql("UPDATE vocabulary_groups SET updated_at = 5");
  sql("UPDATE vocabulary_groups SET updated_at = 9 WHERE id = ?1", gamma);
  Strings ids;
  for (const auto& g : ok("groups_list")) ids.push_back(g["id"].get<std::string>());
  EXPECT_EQ(ids, (Strings{gamma, alpha, beta}));
}

TEST_F(Groups, DeletingTheActiveGroupClearsTheSetting) {
  const std::string active = group("Active");
  const std::string other = group("Other");
  const std::string word = save("kept", {{"groupIds", {active, other}}});
  ok("settings_update",
     {{"patch", {{"rememberVocabularyGroup", true}, {"activeVocabularyGroupId", active}}}});

  EXPECT_EQ(ok("groups_delete", {{"id", other}}), nullptr);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'active_vocabulary_group_id'"), active);
  EXPECT_EQ(rejected("groups_delete", {{"id", other}}),
            error("NOT_FOUND", "That vocabulary group could not be found"));
  EXPECT_EQ(rejected("groups_delete", {{"id", " " + active}}),
            error("NOT_FOUND", "That vocabulary group could not be found"));

  EXPECT_EQ(ok("groups_delete", {{"id", active}}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'active_vocabulary_group_id'"), 0);
  const Json settings = ok("settings_get");
  EXPECT_EQ(settings["activeVocabularyGroupId"], nullptr);
  EXPECT_EQ(settings["rememberVocabularyGroup"], true);
  const Json item = ok("vocabulary_get", {{"id", word}});
  EXPECT_EQ(item["groups"], Json::array());
}

TEST_F(Groups, AFailedDeleteLeavesTheGroup) {
  const std::string deck = group("Deck");
  save("w", {{"groupIds", {deck}}});
  ok("settings_update", {{"patch", {{"activeVocabularyGroupId", deck}}}});
  sql("CREATE TRIGGER refuse_setting BEFORE DELETE ON settings "
      "BEGIN SELECT RAISE(ABORT, 'settings locked'); END");
  EXPECT_EQ(rejected("groups_delete", {{"id", deck}}),
            error("DATABASE", "Could not read or write local data: settings locked"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_group_memberships WHERE group_id = ?1", deck),
            1);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'active_vocabulary_group_id'"), deck);
}

// Words of known review state in one group, seen at the fixed time `now`.
class GroupStatistics : public testing::VocabularyCommands {
 protected:
  void SetUp() override {
    VocabularyCommands::SetUp();
    deck = group("Deck");
    empty = group("Empty");
    const std::int64_t future = now + kDay;
    //          word              status      rec rcl prd interval due
    add_word("fresh", "new", 0, 0, 0, 0, future);
    add_word("strong", "learned", 70, 70, 70, 21, future);
    add_word("wrong_at_edge", "learned", 70, 70, 70, 21, future);
    add_word("wrong_before", "learned", 70, 70, 70, 21, future);
    add_word("due_now", "learned", 80, 80, 80, 5, now);
    add_word("weak", "learned", 44, 90, 90, 30, future);
    add_word("right_recently", "learned", 70, 70, 70, 21, future);
    add_word("outsider", "new", 0, 0, 0, 0, now, false);
    review("wrong_at_edge", "incorrect", now - kThirtyDays);
    review("wrong_before", "incorrect", now - kThirtyDays - 1);
    review("right_recently", "correct", now - kDay);
  }

  void add_word(const std::string& word, const char* status, int recognition, int recall,
                int production, int interval, std::int64_t due, bool member = true) {
    sql("INSERT INTO vocabulary (id, word, normalized_word, status, recognition_evidence, "
        "recall_evidence, production_evidence, review_interval_days, due_at, created_at, "
        "updated_at) VALUES (?1, ?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 0)",
        word, status, recognition, recall, production, interval, due);
    if (member) {
      sql("INSERT INTO vocabulary_group_memberships (group_id, vocabulary_id, created_at) "
          "VALUES (?1, ?2, 0)",
          deck, word);
    }
  }

  void review(const std::string& word, const char* evaluation, std::int64_t at) {
    sql("INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, "
        "evaluation) VALUES (?1, ?2, 'again', 0, ?3)",
        word, at, evaluation);
  }

  const std::int64_t now = now_ms();
  std::string deck;
  std::string empty;
};

TEST_F(GroupStatistics, CountsAtTheThirtyDayEdge) {
  with_db([&](db::Connection& conn) {
    auto stats = db::get_vocabulary_group(conn, deck, now);
    ASSERT_TRUE(stats.ok()) << stats.error().message;
    // due: fresh, wrong_at_edge, due_now, weak; weak: fresh, weak;
    // strong: strong, wrong_at_edge, wrong_before, right_recently.
    EXPECT_EQ(stats->stats, (db::GroupStats{7, 4, 2, 4}));
    // One millisecond later the edge review has left the window.
    stats = db::get_vocabulary_group(conn, deck, now + 1);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->stats, (db::GroupStats{7, 3, 2, 4}));
    auto listed = db::list_vocabulary_groups(conn, now);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    for (const auto& g : *listed) {
      EXPECT_EQ(g.stats, (g.id == deck ? db::GroupStats{7, 4, 2, 4} : db::GroupStats{})) << g.name;
    }
  });
}

TEST_F(GroupStatistics, CommandsAnswerTheCountsAsOfTheCall) {
  // Through the commands the time is the call's own: move the edge review a day inside.
  sql("UPDATE review_history SET reviewed_at = ?1 WHERE vocabulary_id = 'wrong_at_edge'",
      now - kThirtyDays + kDay);
  for (const auto& g : ok("groups_list")) {
    const Json expected =
        g["id"] == deck
            ? Json{{"wordCount", 7}, {"dueCount", 4}, {"weakCount", 2}, {"strongCount", 4}}
            : Json{{"wordCount", 0}, {"dueCount", 0}, {"weakCount", 0}, {"strongCount", 0}};
    EXPECT_EQ(g["stats"], expected) << g["name"];
  }
  EXPECT_EQ(ok("groups_update", {{"id", deck}, {"name", "Deck"}})["stats"]["dueCount"], 4);
}

// --- memberships ------------------------------------------------------------------------------

class Memberships : public testing::VocabularyCommands {
 protected:
  Json add(const std::string& group_id, Json words) {
    return ok("groups_add_words", {{"groupId", group_id}, {"wordIds", std::move(words)}});
  }
  static Json result(int requested, int affected) {
    return Json{{"requested", requested}, {"affected", affected}};
  }
  std::int64_t updated_at(const std::string& id) {
    return count("SELECT updated_at FROM vocabulary_groups WHERE id = ?1", id);
  }
  bool member(const std::string& group_id, const std::string& word) {
    return count(
               "SELECT COUNT(*) FROM vocabulary_group_memberships WHERE group_id = ?1 AND "
               "vocabulary_id = ?2",
               group_id, word) == 1;
  }
};

TEST_F(Memberships, AddCountsNewMembershipsAndTouchesOnlyOnChange) {
  const std::string deck = group("Deck");
  const std::string a = save("a");
  const std::string b = save("b");
  EXPECT_EQ(add(deck, {" " + a + " ", a}), result(1, 1));
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  EXPECT_EQ(add(" " + deck, {a, b, b}), result(2, 1));
  EXPECT_GT(updated_at(deck), 1);
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  EXPECT_EQ(add(deck, {b, a}), result(2, 0));
  EXPECT_EQ(updated_at(deck), 1);
  EXPECT_EQ(add(deck, Json::array()), result(0, 0));
}

TEST_F(Memberships, ChecksRunBeforeAnyChange) {
  const std::string deck = group("Deck");
  const std::string a = save("a");
  const struct {
    const char* command;
    Json args;
    Json error;
  } cases[] = {
      {"groups_add_words",
       {{"groupId", deck}, {"wordIds", {a, ""}}},
       error("VALIDATION", "A vocabulary id is missing.")},
      {"groups_add_words",
       {{"groupId", deck}, {"wordIds", {a, "zzz"}}},
       error("NOT_FOUND", "Vocabulary word zzz could not be found")},
      {"groups_add_words",
       {{"groupId", " "}, {"wordIds", Json::array()}},
       error("VALIDATION", "A vocabulary group id is missing.")},
      {"groups_add_words",
       {{"groupId", "nope"}, {"wordIds", {""}}},
       error("NOT_FOUND", "That vocabulary group could not be found")},
      {"groups_remove_words",
       {{"groupId", deck}, {"wordIds", {" zzz "}}},
       error("NOT_FOUND", "Vocabulary word zzz could not be found")},
      {"groups_move_words",
       {{"fromGroupId", "  "}, {"toGroupId", "nope"}, {"wordIds", {a}}},
       error("VALIDATION", "A vocabulary group id is missing.")},
      {"groups_move_words",
       {{"fromGroupId", deck}, {"toGroupId", "nope"}, {"wordIds", {a}}},
       error("NOT_FOUND", "That vocabulary group could not be found")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rejected(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_group_memberships"), 0);
  EXPECT_TRUE(rejected("groups_move_words", {{"fromGroupId", deck}, {"wordIds", {a}}}).is_string());
}

TEST_F(Memberships, RemoveCountsDeletedMemberships) {
  const std::string deck = group("Deck");
  const std::string a = save("a", {{"groupIds", {deck}}});
  const std::string b = save("b");
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  EXPECT_EQ(ok("groups_remove_words", {{"groupId", deck}, {"wordIds", {b}}}), result(1, 0));
  EXPECT_EQ(updated_at(deck), 1);
  EXPECT_EQ(ok("groups_remove_words", {{"groupId", deck}, {"wordIds", {a, b}}}), result(2, 1));
  EXPECT_GT(updated_at(deck), 1);
  EXPECT_FALSE(member(deck, a));
}

TEST_F(Memberships, MoveTakesOnlyWordsOfTheSource) {
  const std::string source = group("Source");
  const std::string target = group("Target");
  const std::string elsewhere = group("Elsewhere");
  const std::string w1 = save("w1", {{"groupIds", {source}}});
  const std::string w2 = save("w2", {{"groupIds", {source, target}}});
  const std::string w3 = save("w3", {{"groupIds", {elsewhere}}});
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  EXPECT_EQ(ok("groups_move_words",
               {{"fromGroupId", source}, {"toGroupId", target}, {"wordIds", {w1, w2, w3}}}),
            result(3, 2));
  EXPECT_FALSE(member(source, w1));
  EXPECT_FALSE(member(source, w2));
  EXPECT_TRUE(member(target, w1));
  EXPECT_TRUE(member(target, w2));
  EXPECT_FALSE(member(target, w3));
  EXPECT_TRUE(member(elsewhere, w3));
  EXPECT_GT(updated_at(source), 1);
  EXPECT_GT(updated_at(target), 1);
  EXPECT_EQ(updated_at(elsewhere), 1);

  // Into the same group, however it is spelled: nothing moves.
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  for (const std::string& to : {target, " " + target + " "}) {
    EXPECT_EQ(ok("groups_move_words",
                 {{"fromGroupId", target}, {"toGroupId", to}, {"wordIds", {w1, w2, w1}}}),
              result(2, 0));
  }
  EXPECT_EQ(updated_at(target), 1);
  EXPECT_TRUE(member(target, w1));
  EXPECT_EQ(ok("groups_move_words",
               {{"fromGroupId", source}, {"toGroupId", target}, {"wordIds", Json::array()}}),
            result(0, 0));
}

TEST_F(Memberships, AFailureInsideTheTransactionChangesNoMembership) {
  const std::string deck = group("Deck");
  const std::string a = save("a");
  const std::string b = save("b");
  sql("CREATE TRIGGER refuse_b BEFORE INSERT ON vocabulary_group_memberships "
      "WHEN new.vocabulary_id = (SELECT id FROM vocabulary WHERE word = 'b') "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(rejected("groups_add_words", {{"groupId", deck}, {"wordIds", {a, b}}}),
            error("DATABASE", "Could not read or write local data: refused"));
  EXPECT_FALSE(member(deck, a));
}

TEST_F(Memberships, AtMostTwoThousandDistinctWords) {
  const std::string deck = group("Deck");
  Json ids = Json::array();
  with_db([&](db::Connection& conn) {
    ASSERT_TRUE(conn.exec("BEGIN").ok());
    for (int i = 0; i < 2001; ++i) {
      const std::string id = "word-" + std::to_string(i);
      ASSERT_TRUE(conn.execute("INSERT INTO vocabulary (id, word, normalized_word, created_at, "
                               "updated_at) VALUES (?1, ?1, ?1, 0, 0)",
                               id)
                      .ok());
      ids.push_back(id);
    }
    ASSERT_TRUE(conn.exec("COMMIT").ok());
  });
  Json two_thousand = ids;
  two_thousand.erase(2000);
  two_thousand.push_back(" word-0 ");  // a repeat does not count
  EXPECT_EQ(add(deck, two_thousand), result(2000, 2000));
  for (const char* command : {"groups_add_words", "groups_remove_words"}) {
    EXPECT_EQ(rejected(command, {{"groupId", deck}, {"wordIds", ids}}),
              error("VALIDATION", "Too many words were selected at once."));
  }
  // A blank id is reported even in a list that is also too long.
  Json blank = ids;
  blank.push_back(" ");
  EXPECT_EQ(rejected("groups_add_words", {{"groupId", deck}, {"wordIds", blank}}),
            error("VALIDATION", "A vocabulary id is missing."));
  EXPECT_EQ(ok("groups_remove_words", {{"groupId", deck}, {"wordIds", two_thousand}}),
            result(2000, 2000));
}

TEST(IdLists, TrimmedDistinctAndBounded) {
  const struct {
    Strings ids;
    Strings cleaned;
    const char* message;
  } cases[] = {
      {{" a ", "a", "b"}, {"a", "b"}, nullptr},
      {{}, {}, nullptr},
      {{"a", "A"}, {"a", "A"}, nullptr},
      {{"a", ""}, {}, "A vocabulary id is missing."},
      {{"\u3000"}, {}, "A vocabulary id is missing."},
  };
  for (const auto& c : cases) {
    auto cleaned = db::validate_id_list(c.ids, "vocabulary");
    if (c.message) {
      ASSERT_FALSE(cleaned.ok());
      EXPECT_EQ(cleaned.error(), validation_error(c.message));
    } else {
      ASSERT_TRUE(cleaned.ok());
      EXPECT_EQ(*cleaned, c.cleaned);
    }
  }
  Strings many;
  for (int i = 0; i < 2500; ++i) many.push_back(std::to_string(i % 2000));
  EXPECT_EQ(db::validate_id_list(many, "vocabulary group")->size(), 2000u);
  many.push_back("2000");
  EXPECT_EQ(db::validate_id_list(many, "vocabulary group").error(),
            validation_error("Too many words were selected at once."));
}

// --- browser mode -----------------------------------------------------------------------------

TEST(VocabularyBrowserMode, EveryCommandAnswersOverHttp) {
  testing::TempDir home;
  testing::ServedProgram program(home.path());
  ASSERT_TRUE(program.started());
  const auto call = [&](const std::string& command, const Json& args) {
    auto reply = program.ipc(command, args);
    EXPECT_TRUE(reply) << command;
    if (!reply) return Json();
    EXPECT_EQ(reply->status, 200) << command << ": " << reply->body;
    return Json::parse(reply->body);
  };
  const Json deck = call("groups_create", {{"name", "Deck"}});
  const Json other = call("groups_create", {{"name", "Other"}});
  const Json word = call(
      "vocabulary_save",
      {{"input", {{"word", "Run"}, {"tags", {"verbs"}}, {"groupIds", Json::array({deck["id"]})}}}});
  const Json second = call("vocabulary_save", {{"input", {{"word", "walk"}}}});
  EXPECT_EQ(call("vocabulary_get", {{"id", word["id"]}})["word"], "Run");
  EXPECT_EQ(call("vocabulary_find_by_word", {{"word", "run!"}})["id"], word["id"]);
  EXPECT_EQ(call("vocabulary_update",
                 {{"id", word["id"]}, {"patch", {{"translation", "x"}}}})["translation"],
            "x");
  EXPECT_EQ(call("vocabulary_set_favorite", {{"id", word["id"]}, {"value", true}})["isFavorite"],
            true);
  EXPECT_EQ(call("groups_add_words",
                 {{"groupId", deck["id"]}, {"wordIds", Json::array({second["id"]})}})["affected"],
            1);
  EXPECT_EQ(call("groups_move_words", {{"fromGroupId", deck["id"]},
                                       {"toGroupId", other["id"]},
                                       {"wordIds", Json::array({second["id"]})}})["affected"],
            1);
  EXPECT_EQ(call("groups_remove_words",
                 {{"groupId", other["id"]}, {"wordIds", Json::array({second["id"]})}})["affected"],
            1);
  EXPECT_EQ(call("groups_list", Json::object()).size(), 2u);
  EXPECT_EQ(call("groups_update", {{"id", other["id"]}, {"name", "Renamed"}})["name"], "Renamed");
  const Json tag = call("tags_create", {{"name", "nouns"}});
  EXPECT_EQ(call("tags_update", {{"id", tag["id"]}, {"color", "abc"}})["color"], "#ABC");
  EXPECT_EQ(call("tags_list", Json::object()).size(), 6u);
  EXPECT_EQ(call("tags_delete", {{"id", tag["id"]}}), nullptr);
  EXPECT_EQ(call("groups_delete", {{"id", other["id"]}}), nullptr);
  EXPECT_EQ(call("vocabulary_delete", {{"id", second["id"]}}), nullptr);
  EXPECT_EQ(call("vocabulary_delete_many", {{"ids", Json::array({word["id"]})}}), 1);

  auto missing = program.ipc("vocabulary_get", {{"id", "nope"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(Json::parse(missing->body)["code"], "NOT_FOUND");
}

}  // namespace
}  // namespace pavendor
