#!/usr/bin/env python3
"""Stand-in web browser for tests, registered as the desktop's default handler of http and https
addresses. It does what a user's browser does in the sign-in flows: it loads the address it is
given and follows every redirect (the authorisation server sends it on to the program's loopback
listener), then stops. Python standard library only; certificates are checked against the
system's CA bundle (a test CA is trusted by adding it there, in a private mount namespace).

  standin_browser.py --log FILE URL
      Appends one JSON line {"opened": URL, "visited": [URL...], "status": N, "error": TEXT}.

  standin_browser.py install HOME_DATA HOME_CONFIG LOG
      Writes the .desktop entry into HOME_DATA/applications and makes it the default handler
      of x-scheme-handler/http and https in HOME_CONFIG/mimeapps.list.
"""
import json
import os
import sys
import urllib.error
import urllib.request

DESKTOP_ID = "qv-standin-browser.desktop"


class Recorder(urllib.request.HTTPRedirectHandler):
    def __init__(self):
        self.visited = []

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        self.visited.append(newurl)
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def browse(url, log):
    recorder = Recorder()
    record = {"opened": url, "visited": [url], "status": 0, "error": ""}
    recorder.visited = record["visited"]
    opener = urllib.request.build_opener(recorder)
    try:
        with opener.open(url, timeout=20) as response:
            response.read()
            record["status"] = response.status
    except urllib.error.HTTPError as e:
        record["status"] = e.code
    except OSError as e:
        record["error"] = str(e)
    with open(log, "a") as f:
        f.write(json.dumps(record) + "\n")


def install(data_home, config_home, log):
    apps = os.path.join(data_home, "applications")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(config_home, exist_ok=True)
    with open(os.path.join(apps, DESKTOP_ID), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\nNoDisplay=true\n"
                "Exec=%s %s --log %s %%u\n" % (sys.executable, os.path.abspath(__file__), log)
                + "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=%s\nx-scheme-handler/https=%s\n"
                % (DESKTOP_ID, DESKTOP_ID))


def main(argv):
    if len(argv) == 4 and argv[0] == "install":
        install(*argv[1:])
        return 0
    if len(argv) == 3 and argv[0] == "--log":
        browse(argv[2], argv[1])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
