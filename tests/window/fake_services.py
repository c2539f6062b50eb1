# The public dictionaries and translation services for the window tests, on one loopback port:
# the Free Dictionary API knows "apple", MyMemory translates anything as "olma", and everything
# else is unknown. Writes its port into the file named by its first argument and the requests it
# received, after each one, into the second. The answer for "apple" is held until the file named
# by the third argument exists, so that the test decides when the online answer arrives.
import json, os, sys, threading, time, urllib.parse

from fake_server import JsonHandler, serve

ENTRIES = "/api/v2/entries/en/"
APPLE = [{"word": "apple",
          "meanings": [{"partOfSpeech": "noun", "definitions": [{"definition": "a round fruit"}]}]}]
RELEASE = sys.argv[3]
# Past this the answer goes out anyway; the test then fails on what the page shows.
HOLD_LIMIT_SECONDS = 300
requests = []
lock = threading.Lock()


def record(method, path):
    with lock:
        requests.append({"method": method, "path": path})
        with open(sys.argv[2], "w") as out:
            json.dump(requests, out)


class Services(JsonHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        record("GET", path)
        if path == ENTRIES + "apple":
            deadline = time.monotonic() + HOLD_LIMIT_SECONDS
            while not os.path.exists(RELEASE) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.answer(200, APPLE)
        elif path.startswith(ENTRIES):
            self.answer(404, {"title": "No Definitions Found"})
        elif path == "/get":
            self.answer(200, {"responseStatus": 200,
                              "responseData": {"translatedText": "olma", "match": 1}})
        else:
            self.answer(404, {})

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        record("POST", self.path)
        self.answer(404, {})


# Threads, so that the slow dictionary answer holds up nothing else.
serve(Services, sys.argv[1], threads=True)
