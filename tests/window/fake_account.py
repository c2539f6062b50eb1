# The account service for the window tests: one learner, "user-ada", signed in with any password,
# and the community word service, which knows no senses and takes every one shared.
# Writes the port it listens on into the file named by its first argument.
import base64, json, sys

from fake_server import JsonHandler, serve

sub = base64.urlsafe_b64encode(json.dumps({"sub": "user-ada"}).encode()).decode().rstrip("=")
token = f"x.{sub}.y"


class Maker(JsonHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/auth/login":
            self.answer(200, {"access_token": token})
        elif self.path == "/vocab/enrich":
            # The community has shared no senses yet.
            self.answer(200, {"entries": {}})
        elif self.path == "/vocab/contribute":
            senses = json.loads(body or b"{}").get("senses") or []
            self.answer(200, {"accepted": len(senses), "duplicates": 0})
        else:
            self.answer(404, {"detail": "not found"})

    def do_GET(self):
        if self.path == "/auth/me":
            self.answer(200, {"id": "user-ada", "email": "ada@example.com",
                              "profile": {"display_name": "Ada"}})
        else:
            self.answer(404, {"detail": "not found"})


serve(Maker, sys.argv[1])
