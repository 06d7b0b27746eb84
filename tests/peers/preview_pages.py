#!/usr/bin/env python3
"""Pages of known solid colours for the preview window tests, on a free loopback port.

Each page reports from inside its view whether the bridge object or the toolbar's start data
exist there: GET /report?page=<name>&ipc=<bool>&start=<bool> appends one line to the report
file (written whole, then renamed). The port is written to the port file once it listens.
"""
import http.server
import os
import sys
import urllib.parse

COLOURS = {"red": "#ff0000", "blue": "#0000ff", "green": "#00ff00"}
report_file, port_file = sys.argv[1], sys.argv[2]

PAGE = """<!doctype html><html><head><title>{name}</title>
<style>html,body{{margin:0;height:100%;background:{colour};overflow:hidden}}
a{{display:block;width:100%;height:100%}}</style></head>
<body><a id="out" href="http://example.invalid/{name}" target="_blank"></a><script>
var q = "page={name}&ipc=" + (typeof window.__QUENVEL_IPC__ !== "undefined") +
  "&start=" + (typeof window.__QUENVEL_WEB_PREVIEW__ !== "undefined") +
  "&shell=" + (typeof window.__QUENVEL_SHELL__ !== "undefined");
fetch("/report?" + q);
</script></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path == "/report":
            lines = []
            if os.path.exists(report_file):
                with open(report_file) as f:
                    lines = f.readlines()
            lines.append(url.query + "\n")
            with open(report_file + ".part", "w") as f:
                f.writelines(lines)
            os.replace(report_file + ".part", report_file)
            body = b"ok"
        else:
            name = url.path.strip("/").removesuffix(".html") or "red"
            body = PAGE.format(name=name, colour=COLOURS.get(name, "#ffffff")).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".part", port_file)
server.serve_forever()
