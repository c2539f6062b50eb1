#pragma once

// Test builds only (CMake option PAVENDOR_TEST_HOOKS): a release program carries neither the
// script hook nor the inspector switch.
#ifdef PAVENDOR_TEST_HOOKS

#include <webkit2/webkit2.h>

#include <functional>

#include "lib.hpp"

namespace pavendor::shell::test_hook {

// PAVENDOR_DEVTOOLS: the web inspector is available.
bool devtools_requested();
// PAVENDOR_TEST_SCRIPT names a script to run in the page.
bool script_requested();
// PAVENDOR_TEST_START_SCRIPT names a script that the page runs before its own, after the shell's:
// adds it to the page's scripts.
void add_start_script(WebKitUserContentManager* content);
// PAVENDOR_TEST_SETUP_GATE names a file: set-up waits until it exists, so that the page's first
// commands come while it runs.
void wait_for_setup_gate();

// Runs the script file named by PAVENDOR_TEST_SCRIPT as an async function body in the page once
// it has loaded, whether or not set-up has ended;
// prints "PAVENDOR_TEST_RESULT <json>" and, with PAVENDOR_TEST_EXIT set, calls `close`. While it
// runs, the back end emits "pavendor-test-event" every 100 ms so that the script can watch events
// arrive.
void run_script(App& app, WebKitWebView* view, std::function<void()> close);

}  // namespace pavendor::shell::test_hook

#endif
