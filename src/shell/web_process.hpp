#pragma once

namespace pavendor::shell {

// Whether WebKit's sandbox can start here: bubblewrap and the D-Bus proxy are installed and
// bubblewrap may create the namespaces it needs. Runs bubblewrap once; call it off the main
// thread while the window is set up.
bool sandbox_usable();

// WebKit's accelerated compositing is off unless PAVENDOR_ACCELERATED_COMPOSITING=1: without a
// GPU it is software compositing, slower and holding about 125 MiB more in the page's process.
bool accelerated_compositing_requested();

// Sets, for the page's process, how many runs of a function JavaScriptCore waits for before it
// compiles it to machine code, unless the environment already says. Call before any thread
// starts: the page's process takes the environment of this one.
void set_page_script_tiers();

}  // namespace pavendor::shell
