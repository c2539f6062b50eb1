#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json.hpp"

// The one place that turns a JSON reader's events into a tree, for both readers (`parse` and
// `parse_tree`), so that they bound depth, treat a repeated key and word their errors alike.
namespace pavendor::json {

// Builds the tree of a document from events in document order, refusing what the options bound.
// Members are appended to their object and a repeated key is found through a per-object index,
// so that an object of many members costs linear time (the ordered object's own insert scans
// every earlier member); a repeated key that is not refused takes the first one's place, and the
// first such key is noted. Each call answers false to stop the reading, the reason in `problem`.
class TreeBuilder {
 public:
  explicit TreeBuilder(const ParseOptions& options) : m_options(options) {}

  bool open_object() { return open(Json::object()); }
  bool open_array() { return open(Json::array()); }
  // Ends the innermost object or array.
  bool close();
  // Inside an object: the key whose value comes next.
  bool key(std::string key);
  bool value(Json value);

  // Stops the reading for a reason of the reader's own.
  bool fail(std::string message) {
    m_problem = std::move(message);
    return false;
  }
  const std::string& problem() const { return m_problem; }

  Json take() { return std::move(m_root); }
  std::optional<DuplicateKey> take_duplicate() { return std::move(m_duplicate); }

 private:
  struct Frame {
    Json value;
    // Objects only: the key whose value comes next, and the member it replaces when it was
    // given before.
    std::string key;
    std::optional<std::size_t> replaces;
    std::unordered_map<std::string, std::size_t> index;
  };

  bool open(Json value);
  static std::optional<std::size_t> find_member(Frame& frame);
  std::vector<std::string> path() const;

  const ParseOptions& m_options;
  std::vector<Frame> m_frames;
  Json m_root;
  std::optional<DuplicateKey> m_duplicate;
  std::string m_problem;
};

}  // namespace pavendor::json
