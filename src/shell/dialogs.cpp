#include "shell/dialogs.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "shell/page_channel.hpp"
#include "text.hpp"

namespace pavendor::shell {
namespace {

std::string text_arg(const Json& args, const char* key) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// GTK patterns are case-sensitive; "*.[mM][pP]3" matches "MP3" as well as "mp3".
std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = ascii_lower(c);
    if (lower >= 'a' && lower <= 'z') {
      pattern += '[';
      pattern += lower;
      pattern += static_cast<char>(lower - 'a' + 'A');
      pattern += ']';
    } else if (c != '[' && c != ']' && c != '?') {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
  if (!args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& entry : args["filters"]) {
    if (!entry.is_object()) continue;
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(entry, "name").c_str());
    if (entry.contains("extensions") && entry["extensions"].is_array()) {
      for (const auto& extension : entry["extensions"]) {
        if (!extension.is_string()) continue;
        gtk_file_filter_add_pattern(filter,
                                    extension_pattern(extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void set_default_path(GtkFileChooser* chooser, const std::string& given, bool save) {
  if (given.empty()) return;
  const std::filesystem::path path = given;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (save) {
    if (path.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

void show_message(GtkWindow* parent, const Json& args, commands::Reply reply) {
  const auto kind = text_arg(args, "kind");
  const auto type = kind == "error"     ? GTK_MESSAGE_ERROR
                    : kind == "warning" ? GTK_MESSAGE_WARNING
                                        : GTK_MESSAGE_INFO;
  auto* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                     text_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(box), text_arg(args, "title").c_str());
  auto* held = new commands::Reply(std::move(reply));
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
        (*static_cast<commands::Reply*>(data))(true, "null");
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<commands::Reply*>(data); },
      GConnectFlags{});
  gtk_widget_show(box);
}

using Chosen = std::function<void(std::optional<std::string> path)>;

void choose_file(GtkWindow* parent, bool save, const Json& args, Chosen chosen) {
  auto* chooser = gtk_file_chooser_native_new(
      text_arg(args, "title").c_str(), parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  add_filters(file_chooser, args);
  set_default_path(file_chooser, text_arg(args, "defaultPath"), save);
  auto* held = new Chosen(std::move(chosen));
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          if (name) path = name;
          g_free(name);
        }
        (*static_cast<Chosen*>(data))(std::move(path));
        g_object_unref(dialog);
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags{});
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void run_dialog(GtkWindow* parent, std::string_view op, const Json& args,
                std::function<void(const std::string& path)> opened, commands::Reply reply) {
  if (op == "message") return show_message(parent, args, std::move(reply));
  if (op != "open" && op != "save") {
    return reply(false,
                 json_string(commands::command_not_found(fmt::format("plugin:dialog|{}", op))));
  }
  const bool save = op == "save";
  choose_file(parent, save, args,
              [save, opened = std::move(opened), reply = std::move(reply)](auto path) {
                if (!path) return reply(true, "null");
                // What the learner opens here may be read back through the asset protocol.
                if (!save && opened) opened(*path);
                reply(true, json_string(*path));
              });
}

}  // namespace pavendor::shell
