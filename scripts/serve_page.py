#!/usr/bin/env python3
"""Serves the built page on 127.0.0.1 for make web-run, with the page's security policy as a
header: the policy its meta tag states, and frame-ancestors, which only a header can carry."""
import functools
import http.server
import re
import sys
from pathlib import Path

META = re.compile(r'<meta http-equiv="Content-Security-Policy" content="([^"]*)"', re.I)


def header_policy(folder):
    found = META.search((Path(folder) / "index.html").read_text(encoding="utf-8"))
    if found is None:
        sys.exit(f"{folder}/index.html states no Content-Security-Policy")
    return found.group(1) + "; frame-ancestors 'none'"


class PageHandler(http.server.SimpleHTTPRequestHandler):
    policy = ""

    def end_headers(self):
        self.send_header("Content-Security-Policy", self.policy)
        self.send_header("X-Content-Type-Options", "nosniff")
        super().end_headers()

    def log_message(self, format, *args):
        pass  # quiet: the player sees the address, not every request


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: serve_page.py FOLDER PORT (0: any free port)")
    folder, port = sys.argv[1], int(sys.argv[2])
    PageHandler.policy = header_policy(folder)
    handler = functools.partial(PageHandler, directory=folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
        print(f"DUNVIK is at http://127.0.0.1:{server.server_address[1]}/ (Ctrl-C stops the server)",
              flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
