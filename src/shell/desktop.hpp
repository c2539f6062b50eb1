#pragma once

namespace pavendor::shell {

// The desktop program: logging, the application context (built on its own 8 MiB thread), the
// main window on WebKitGTK, then the one-time set-up and the GTK main loop. Returns the process
// exit code: 0 after the window closed, non-zero when start-up was abandoned.
int run();

}  // namespace pavendor::shell
