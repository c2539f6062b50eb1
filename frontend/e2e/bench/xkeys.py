"""Presses keys on an X display through the XTEST extension.

Commands, one line of standard input each, each answered with one line:
- "key <keysym name>": presses and releases that key in the window that has the keyboard focus.
  Answers "ok <epoch ms>", the time just before the key went, on the clock the pages read with
  Date.now().
"""

import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")

x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

CURRENT_TIME = 0

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("xkeys: no X display")

for line in sys.stdin:
    command, _, argument = line.strip().partition(" ")
    if command != "key":
        sys.exit(f"xkeys: unknown command {command}")
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(argument.encode()))
    if code == 0:
        sys.exit(f"xkeys: no key for {argument}")
    sent = time.time() * 1000
    xtst.XTestFakeKeyEvent(display, code, 1, CURRENT_TIME)
    xtst.XTestFakeKeyEvent(display, code, 0, CURRENT_TIME)
    x11.XSync(display, 0)
    print(f"ok {sent:.3f}", flush=True)
