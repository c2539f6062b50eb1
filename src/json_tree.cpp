#include "json_tree.hpp"

#include <utility>

#include <fmt/format.h>

namespace pavendor::json {
namespace {

// Objects with more members than this find a key through a hash index instead of a scan.
constexpr std::size_t kScannedMembers = 16;

}  // namespace

bool TreeBuilder::open(Json value) {
  if (m_frames.size() >= static_cast<std::size_t>(m_options.max_depth)) {
    return fail(fmt::format("the JSON text is nested deeper than {} levels", m_options.max_depth));
  }
  m_frames.push_back(Frame{std::move(value), {}, {}, {}});
  return true;
}

bool TreeBuilder::close() {
  Json value = std::move(m_frames.back().value);
  m_frames.pop_back();
  return this->value(std::move(value));
}

bool TreeBuilder::key(std::string key) {
  Frame& frame = m_frames.back();
  frame.key = std::move(key);
  frame.replaces = find_member(frame);
  if (frame.replaces) {
    if (m_options.refuse_duplicate_keys) return fail(duplicate_field(frame.key));
    if (!m_duplicate) m_duplicate = DuplicateKey{path(), frame.key};
  }
  return true;
}

bool TreeBuilder::value(Json value) {
  if (m_frames.empty()) {
    m_root = std::move(value);
    return true;
  }
  Frame& frame = m_frames.back();
  if (frame.value.is_array()) {
    frame.value.get_ref<Json::array_t&>().push_back(std::move(value));
    return true;
  }
  auto& object = frame.value.get_ref<Json::object_t&>();
  if (frame.replaces) {
    (object.begin() + static_cast<std::ptrdiff_t>(*frame.replaces))->second = std::move(value);
    return true;
  }
  if (!frame.index.empty()) frame.index.emplace(frame.key, object.size());
  object.emplace_back(std::move(frame.key), std::move(value));
  return true;
}

// The position of an earlier member with the frame's key.
std::optional<std::size_t> TreeBuilder::find_member(Frame& frame) {
  auto& object = frame.value.get_ref<Json::object_t&>();
  if (object.size() <= kScannedMembers) {
    for (std::size_t i = 0; i < object.size(); ++i) {
      if ((object.begin() + static_cast<std::ptrdiff_t>(i))->first == frame.key) return i;
    }
    return std::nullopt;
  }
  if (frame.index.empty()) {
    for (std::size_t i = 0; i < object.size(); ++i) {
      frame.index.emplace((object.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
    }
  }
  const auto it = frame.index.find(frame.key);
  if (it == frame.index.end()) return std::nullopt;
  return it->second;
}

// The keys of the objects around the innermost one, outermost first.
std::vector<std::string> TreeBuilder::path() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < m_frames.size(); ++i) {
    if (m_frames[i].value.is_object()) out.push_back(m_frames[i].key);
  }
  return out;
}

}  // namespace pavendor::json
