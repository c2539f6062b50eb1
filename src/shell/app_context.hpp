#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace pavendor::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Kepra";
  int width = 1280, height = 840;
  int min_width = 880, min_height = 560;
  GdkRGBA background{14 / 255.0, 17 / 255.0, 22 / 255.0, 1.0};
};

// What the window is made from, fixed at build time.
struct AppContext {
  WindowConfig window;
  std::vector<unsigned char> icon_rgba;  // 32 x 32
};

// Builds the context on a thread with an 8 MiB stack; a failure there ends the process with 101.
AppContext context_on_big_stack();

}  // namespace pavendor::shell
