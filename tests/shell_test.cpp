// The platform-free half of the desktop shell: the capability grant, the embedded front end, its
// MIME types and its content security policy.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>

#include "shell/assets.hpp"
#include "shell/capabilities.hpp"

namespace pavendor::shell {
namespace {

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string directive(const std::string& policy, std::string_view name) {
  const auto start = policy.find(std::string(name) + " ");
  if (start == std::string::npos) return {};
  return policy.substr(start, policy.find(';', start) - start);
}

TEST(ShellCapabilities, MainWindowGetsExactlyItsGrant) {
  struct Case {
    std::string_view command;
    bool allowed;
  };
  const Case cases[] = {
      // title bar and floating mode
      {"plugin:window|start_dragging", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|minimize", true},
      {"plugin:window|close", true},
      {"plugin:window|set_decorations", true},
      {"plugin:window|set_size", true},
      {"plugin:window|set_min_size", true},
      {"plugin:window|set_position", true},
      {"plugin:window|set_focus", true},
      {"plugin:window|set_always_on_top", true},
      {"plugin:window|maximize", true},
      {"plugin:window|unmaximize", true},
      {"plugin:window|inner_size", true},
      {"plugin:window|outer_position", true},
      {"plugin:window|current_monitor", true},
      {"plugin:window|is_always_on_top", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:dialog|message", true},
      {"plugin:opener|open_url", true},
      // outside the grant
      {"plugin:window|destroy", false},
      {"plugin:window|hide", false},
      {"plugin:window|set_title", false},
      {"plugin:window|create", false},
      {"plugin:window|set_fullscreen", false},
      {"plugin:google-auth|sign_in", false},
      {"plugin:log|log", false},
      {"plugin:opener|open_path", false},
      {"plugin:opener|reveal_item_in_dir", false},
      {"plugin:webview|create_webview", false},
      {"plugin:window|", false},
      {"plugin:window|set_size ", false},
      {"plugin:Window|set_size", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_allowed(c.command, "main", PageOrigin::Local), c.allowed) << c.command;
  }
  EXPECT_EQ(granted_command_count(), 108u);
}

TEST(ShellCapabilities, OtherWindowsAndRemotePagesGetNothing) {
  EXPECT_FALSE(command_allowed("plugin:window|set_size", "main2", PageOrigin::Local));
  EXPECT_FALSE(command_allowed("plugin:window|set_size", "", PageOrigin::Local));
  EXPECT_FALSE(command_allowed("plugin:window|set_size", "main", PageOrigin::Remote));
  EXPECT_FALSE(command_allowed("plugin:event|listen", "main", PageOrigin::Remote));
}

TEST(ShellCapabilities, PluginNamesAndRejectionText) {
  EXPECT_FALSE(parse_plugin_command("settings_get"));
  EXPECT_FALSE(parse_plugin_command("notes_list"));
  const auto call = parse_plugin_command("plugin:google-auth|sign_in");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->plugin, "google-auth");
  EXPECT_EQ(call->op, "sign_in");
  EXPECT_EQ(acl_denied("plugin:window|set_title"),
            "Command plugin:window|set_title not allowed by ACL");
}

TEST(ShellCapabilities, GlobMatching) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  const Case cases[] = {{"main", "main", true},    {"main", "main2", false},
                        {"main", "mai", false},    {"*", "", true},
                        {"m*n", "main", true},     {"m?in", "main", true},
                        {"m?in", "mn", false},     {"*-view", "side-view", true},
                        {"a*b*c", "aXbYbc", true}, {"a*b*c", "aXbY", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(ShellAssets, LookupFallsBackToTheEntryPage) {
  const Asset* index = find_asset_exact("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(find_asset("/"), index);
  EXPECT_EQ(find_asset(""), index);
  EXPECT_EQ(find_asset("/settings"), index);
  EXPECT_EQ(find_asset("/no/such/file.js"), index);
  EXPECT_EQ(find_asset_exact("/no/such/file.js"), nullptr);
  EXPECT_EQ(find_asset_exact("index.html"), nullptr);
  for (const auto path : asset_paths()) {
    EXPECT_EQ(find_asset(path)->path, path);
    EXPECT_TRUE(path.starts_with("/")) << path;
  }
}

TEST(ShellAssets, EveryFileUnpacksWithItsTypeAndHeaders) {
  for (const auto path : asset_paths()) {
    const Asset* asset = find_asset_exact(path);
    ASSERT_NE(asset, nullptr);
    const auto body = asset_body(*asset);
    ASSERT_TRUE(body) << path;
    EXPECT_EQ(body->size(), asset->size) << path;
    EXPECT_LT(asset->brotli.size(), asset->size + 16) << path;
    EXPECT_EQ(asset->mime, mime_type(path));
    const auto headers = asset_headers(*asset);
    const auto header = [&](std::string_view name) {
      const auto it = std::find_if(headers.begin(), headers.end(),
                                   [&](const auto& h) { return h.first == name; });
      return it == headers.end() ? std::string() : it->second;
    };
    // WebKit ignores the API's content type once headers are set.
    EXPECT_EQ(header("Content-Type"), asset->mime) << path;
    EXPECT_EQ(header("Content-Security-Policy"), content_security_policy(path)) << path;
  }
  const auto index = asset_body(*find_asset("/"));
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<title>Kepra</title>"), std::string::npos);
}

TEST(ShellAssets, MimeTypesByExtension) {
  struct Case {
    std::string_view path, mime;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Brb4mSLr.js", "text/javascript; charset=utf-8"},
      {"/assets/pdf.worker.min-GB3t0DcA.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-es8_fyMd.css", "text/css; charset=utf-8"},
      {"/assets/STICKER.PNG", "image/png"},
      {"/assets/a.jpg", "image/jpeg"},
      {"/assets/a.avif", "image/avif"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/lib.wasm", "application/wasm"},
      {"/dict/en.aff", "text/plain; charset=utf-8"},
      {"/dict/en.dic", "text/plain; charset=utf-8"},
      {"/dict/README.md", "text/markdown; charset=utf-8"},
      {"/assets/no-extension", "application/octet-stream"},
      {"/a.dir/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type(c.path), c.mime) << c.path;
}

TEST(ShellAssets, PolicyCarriesTheDigestOfEveryScript) {
  std::size_t scripts = 0;
  const auto digests = script_digests("/index.html");
  for (const auto path : asset_paths()) {
    if (!path.ends_with(".js") && !path.ends_with(".mjs")) continue;
    ++scripts;
    const auto body = asset_body(*find_asset_exact(path));
    ASSERT_TRUE(body);
    const auto expected = sha256_source(*body);
    EXPECT_EQ(expected.size(), 53u);
    EXPECT_NE(std::find(digests.begin(), digests.end(), expected), digests.end()) << path;
  }
  EXPECT_GT(scripts, 0u);
  EXPECT_EQ(digests.size(), scripts);

  const auto policy = content_security_policy("/index.html");
  const auto script_src = directive(policy, "script-src");
  EXPECT_TRUE(script_src.starts_with("script-src 'self' 'sha256-")) << script_src;
  for (const auto& digest : digests) EXPECT_NE(script_src.find(digest), std::string::npos);
  EXPECT_EQ(script_src.find("unsafe"), std::string::npos);
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self' "));
  EXPECT_EQ(directive(policy, "object-src"), "object-src 'none'");
  EXPECT_EQ(directive(policy, "form-action"), "form-action 'none'");
  EXPECT_EQ(directive(policy, "worker-src"), "worker-src 'self' blob:");
  EXPECT_FALSE(policy.ends_with(";"));
  EXPECT_EQ(policy.find(";;"), std::string::npos);
}

}  // namespace
}  // namespace pavendor::shell
