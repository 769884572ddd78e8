#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The example device API written in Python 3 with its standard library
alone (json, pwd, grp): the same member checks, version negotiation, caller
level and envelopes as the application on the library, for the requests the
benchmark sends."""
import grp
import json
import os
import pwd
import re
import sys

VERSIONS = {1: "1.3", 2: "2.0"}
LATEST = "2.0"
# Name and lowest caller level; only getStatus is answered here.
METHODS = {"getSupportedVersions": 0, "getStatus": 0, "getConfig": 2, "setHostname": 3, "reboot": 3}
REFUSALS = {
    2003: "The requested API version is not supported.",
    4001: "Mandatory input parameter was not found in the input.",
    4002: "The type of a provided JSON parameter was incorrect.",
}
# A number of at most five digits, as the library reads a version's major.
MAJOR = re.compile(r"\s*\+?(\d{1,5})")
ABSENT = object()


def looked_up_level():
    try:
        name = pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        return 0
    if name == "anonymous":
        return 1
    for level, group in ((4, "admin"), (3, "operator"), (2, "viewer")):
        try:
            if name in grp.getgrnam(group).gr_mem:
                return level
        except KeyError:
            pass
    return 0


class Caller:
    """The caller's level, looked up once per call."""

    def __init__(self):
        self.level = None

    def get(self):
        if self.level is None:
            self.level = looked_up_level()
        return self.level


def error(code, message):
    return {"code": code, "message": message}


def check(item):
    """The served version and the refusal's code (0: none)."""
    # A member set to null is there: absent and null differ.
    method, version = item.get("method", ABSENT), item.get("apiVersion", ABSENT)
    context, params = item.get("context", ""), item.get("params", {})
    if not isinstance(method, str):
        return LATEST, 4001 if method is ABSENT else 4002
    if version is ABSENT:
        return LATEST, 4001
    if not isinstance(version, str):
        return LATEST, 4002
    major = MAJOR.match(version)
    if not major:
        return LATEST, 2003
    if not isinstance(context, str):
        return LATEST, 4002
    if not isinstance(params, (dict, list)):
        return LATEST, 4002
    major = int(major.group(1))
    if major == 0:
        return LATEST, 0
    return (VERSIONS[major], 0) if major in VERSIONS else (LATEST, 2003)


def answer_one(item, caller):
    if not isinstance(item, dict):
        return {"apiVersion": LATEST, "method": "unknown", "error": error(4001, REFUSALS[4001])}
    served, code = check(item)
    envelope = {"apiVersion": served}
    if isinstance(item.get("context"), str):
        envelope["context"] = item["context"]
    name = item.get("method")
    envelope["method"] = name if isinstance(name, str) else "unknown"
    if code:
        envelope["error"] = error(code, REFUSALS[code])
    elif name not in METHODS:
        envelope["error"] = error(2004, "Method not supported.")
    elif METHODS[name] > caller.get():
        envelope["error"] = error(2001, "Access forbidden.")
    elif name == "getStatus":
        envelope["data"] = {"hostname": "qv-device", "uptime": 4711, "firmware": "1.4.2"}
    else:
        envelope["error"] = error(8002, "Generic error.")
    return envelope


def main():
    if os.environ.get("REQUEST_METHOD") != "POST":
        return 1
    length = int(os.environ.get("CONTENT_LENGTH", "-1"))
    body = sys.stdin.buffer.read(length)
    if length < 0 or len(body) != length:
        return 1
    request = json.loads(body)
    caller = Caller()
    if isinstance(request, list):
        answer = [answer_one(item, caller) for item in request]
    else:
        answer = answer_one(request, caller)
    out = sys.stdout.buffer
    out.write(b"Status: 200 OK\r\nContent-Type: application/json\r\n\r\n")
    out.write(json.dumps(answer, ensure_ascii=False).encode())
    out.write(b"\r\n")
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
