# What the window tests' loopback fakes share: JSON answers, a quiet log, and a server on a port
# of the system's choosing, written into a file for the test to read.
import http.server, json


class JsonHandler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def serve(handler, port_file, threads=False):
    kind = http.server.ThreadingHTTPServer if threads else http.server.HTTPServer
    server = kind(("127.0.0.1", 0), handler)
    with open(port_file, "w") as out:
        out.write(str(server.server_port))
    server.serve_forever()
