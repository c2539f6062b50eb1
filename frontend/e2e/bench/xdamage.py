"""Reports what is drawn on an X display, as the display server has it, through DAMAGE.

Prints one line first, "clock <epoch ms>", the epoch milliseconds at the display server's time
0, worked out from the round trip that took the least time of a few; then one line for each
rectangle drawn anywhere on the screen, "drawn <server ms> <x> <y> <width> <height>", on the
display server's clock (add the first line's figure for epoch milliseconds).
"""

import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xdamage = ctypes.CDLL("libXdamage.so.1")

x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
    ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
]
x11.XFlush.argtypes = [ctypes.c_void_p]
xdamage.XDamageQueryExtension.argtypes = [
    ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
]
xdamage.XDamageCreate.restype = ctypes.c_ulong
xdamage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]

PROPERTY_CHANGE_MASK = 1 << 22
PROPERTY_NOTIFY = 28
PROP_MODE_REPLACE = 0
XA_STRING = 31
REPORT_RAW_RECTANGLES = 0
DAMAGE_NOTIFY = 0


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class PropertyEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("atom", ctypes.c_ulong),
        ("time", ctypes.c_ulong), ("state", ctypes.c_int),
    ]


class Rectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class DamageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
        ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
        ("area", Rectangle), ("geometry", Rectangle),
    ]


display = x11.XOpenDisplay(None)
if not display:
    sys.exit("xdamage: no X display")
event_base, error_base = ctypes.c_int(), ctypes.c_int()
if not xdamage.XDamageQueryExtension(display, ctypes.byref(event_base), ctypes.byref(error_base)):
    sys.exit("xdamage: the display has no DAMAGE extension")
root = x11.XDefaultRootWindow(display)

# The server's clock against the epoch: a property change comes back stamped with the server's
# time; the round trip that took least bounds the error.
x11.XSelectInput(display, root, PROPERTY_CHANGE_MASK)
atom = x11.XInternAtom(display, b"PAVENDOR_BENCH_CLOCK", 0)
event = Event()
best = None
for _ in range(20):
    before = time.time() * 1000
    x11.XChangeProperty(display, root, atom, XA_STRING, 8, PROP_MODE_REPLACE, b"x", 1)
    x11.XFlush(display)
    while True:
        x11.XNextEvent(display, ctypes.byref(event))
        if event.type == PROPERTY_NOTIFY:
            break
    after = time.time() * 1000
    stamp = ctypes.cast(ctypes.byref(event), ctypes.POINTER(PropertyEvent)).contents.time
    if best is None or after - before < best[0]:
        best = (after - before, (before + after) / 2 - stamp)
x11.XSelectInput(display, root, 0)
print(f"clock {best[1]:.1f}", flush=True)

xdamage.XDamageCreate(display, root, REPORT_RAW_RECTANGLES)
notify = event_base.value + DAMAGE_NOTIFY
while True:
    x11.XNextEvent(display, ctypes.byref(event))
    if event.type != notify:
        continue
    damage = ctypes.cast(ctypes.byref(event), ctypes.POINTER(DamageEvent)).contents
    a = damage.area
    print(f"drawn {damage.timestamp} {a.x} {a.y} {a.width} {a.height}", flush=True)
