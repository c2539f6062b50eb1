#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "markdown.hpp"
#include "text.hpp"

// Shared by the tests and the fuzz targets, so it depends on nothing but the library.
namespace pavendor::testing {

// Empty when `html` is note HTML as the Markdown import writes it: only the converter's
// elements, each in a place the dialect allows, properly nested, with escaped text and safe
// link addresses. Otherwise the first fault and its byte offset.
inline std::string note_dialect_fault(std::string_view html) {
  enum class Holds { Blocks, Items, ItemBlocks, QuoteBlocks, PreCode, Text, Inline };
  struct Open {
    std::string name;
    Holds holds;
    int children = 0;
  };
  static constexpr std::array<std::string_view, 7> kInline = {"br",   "strong", "em",  "s",
                                                              "code", "a",      "mark"};
  const auto is_inline = [](std::string_view name) {
    for (auto known : kInline) {
      if (name == known) return true;
    }
    return false;
  };
  const auto is_top_block = [](std::string_view name) {
    return name == "p" || name == "h1" || name == "h2" || name == "h3" || name == "ul" ||
           name == "ol" || name == "blockquote" || name == "pre" || name == "hr";
  };
  const auto holds_of = [](std::string_view name, const std::vector<Open>& open) {
    if (name == "ul" || name == "ol") return Holds::Items;
    if (name == "li") return Holds::ItemBlocks;
    if (name == "blockquote") return Holds::QuoteBlocks;
    if (name == "pre") return Holds::PreCode;
    if (name == "code" && !open.empty() && open.back().name == "pre") return Holds::Text;
    return Holds::Inline;
  };

  if (html.empty()) return "empty body";
  std::vector<Open> open;
  std::size_t i = 0;
  while (i < html.size()) {
    const Holds here = open.empty() ? Holds::Blocks : open.back().holds;
    if (html[i] != '<') {
      if (here != Holds::Text && here != Holds::Inline) {
        return fmt::format("text where only elements may stand at {}", i);
      }
      const char c = html[i];
      if (c == '>' || c == '"' || c == '\'') return fmt::format("unescaped {} at {}", c, i);
      if (c == '&') {
        const std::string_view rest = html.substr(i);
        bool known = false;
        for (std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}) {
          known = known || rest.starts_with(entity);
        }
        if (!known) return fmt::format("bare \"&\" at {}", i);
      }
      ++i;
      continue;
    }
    const std::size_t gt = html.find('>', i);
    if (gt == std::string_view::npos) return fmt::format("unterminated tag at {}", i);
    const std::string_view tag = html.substr(i + 1, gt - i - 1);
    const std::size_t at = i;
    i = gt + 1;

    if (tag.starts_with('/')) {
      const std::string_view name = tag.substr(1);
      if (open.empty() || open.back().name != name) {
        return fmt::format("</{}> does not close the innermost element at {}", name, at);
      }
      if (open.back().holds == Holds::PreCode && open.back().children != 1) {
        return fmt::format("pre without exactly one code at {}", at);
      }
      open.pop_back();
      continue;
    }

    std::string_view name = tag;
    if (tag.starts_with("a ")) {
      constexpr std::string_view kHref = "a href=\"";
      if (!tag.starts_with(kHref) || !tag.ends_with('"') || tag.size() < kHref.size() + 1) {
        return fmt::format("malformed link tag at {}", at);
      }
      const std::string_view value = tag.substr(kHref.size(), tag.size() - kHref.size() - 1);
      if (value.find_first_of("\"<>") != std::string_view::npos) {
        return fmt::format("link address breaks its attribute at {}", at);
      }
      if (safe_link_url(decode_entities(value)) != std::string(value)) {
        return fmt::format("unsafe or wrongly escaped link address at {}", at);
      }
      name = "a";
    }
    const bool known = is_inline(name) || is_top_block(name) || name == "li";
    if (!known) return fmt::format("element <{}> outside the dialect at {}", tag, at);

    bool allowed = false;
    switch (here) {
      case Holds::Blocks:
        allowed = is_top_block(name);
        break;
      case Holds::Items:
        allowed = name == "li";
        break;
      case Holds::ItemBlocks:
        allowed =
            open.back().children == 0 ? name == "p" : (name == "p" || name == "ul" || name == "ol");
        break;
      case Holds::QuoteBlocks:
        allowed = name == "p";
        break;
      case Holds::PreCode:
        allowed = name == "code" && open.back().children == 0;
        break;
      case Holds::Text:
        allowed = false;
        break;
      case Holds::Inline:
        allowed = is_inline(name);
        if (name == "a") {
          for (const auto& element : open) allowed = allowed && element.name != "a";
        }
        break;
    }
    if (!allowed) {
      return fmt::format("<{}> inside <{}> at {}", name, open.empty() ? "body" : open.back().name,
                         at);
    }
    if (!open.empty()) ++open.back().children;
    if (name == "hr" || name == "br") continue;
    open.push_back({std::string(name), holds_of(name, open)});
  }
  if (!open.empty()) return fmt::format("<{}> never closed", open.back().name);
  return {};
}

}  // namespace pavendor::testing
