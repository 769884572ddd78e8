#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""same_answer.py [--jsonrpc] LIBRARY_ANSWER PEER_ANSWER [PEER_BODY]

Exits 0 when a peer answered what the library answered, as far as its
protocol allows: the same CGI header and the same JSON value (whatever the
spacing and the order of members), or for JSON-RPC 2.0 one answer for each
element, the same data as its result where the library answered with data,
an error where it answered with an error, and the context as the id. With
PEER_BODY (a batch of errors that fills the same bytes with fewer, longer
JSON-RPC requests), every answer is an error, one for each element of it."""
import json
import sys


def split(path):
    with open(path, "rb") as f:
        text = f.read()
    header, _, body = text.partition(b"\r\n\r\n")
    return header, json.loads(body)


def as_jsonrpc(envelope):
    answer = {"id": envelope.get("context")}
    if "data" in envelope:
        answer["result"] = envelope["data"]
    return answer


def same_jsonrpc(ours, theirs):
    if isinstance(ours, dict) != isinstance(theirs, dict):
        return False
    if isinstance(ours, dict):
        ours, theirs = [ours], [theirs]
    if len(ours) != len(theirs):
        return False
    for mine, other in zip(ours, theirs):
        want = as_jsonrpc(mine)
        if "result" in want:
            if other.get("result") != want["result"] or other.get("id") != want["id"]:
                return False
        elif "error" not in other:
            return False
    return True


def all_errors(answer, body_path):
    with open(body_path, "rb") as f:
        elements = json.load(f)
    return len(answer) == len(elements) and all("error" in a for a in answer)


def main(argv):
    jsonrpc = argv[1:2] == ["--jsonrpc"]
    paths = argv[1 + jsonrpc :]
    ours, theirs = (split(p) for p in paths[:2])
    if ours[0] != theirs[0]:
        return 1
    if jsonrpc and len(paths) == 3:
        same = all(not isinstance(e, dict) or "data" not in e for e in ours[1]) and all_errors(theirs[1], paths[2])
    elif jsonrpc:
        same = same_jsonrpc(ours[1], theirs[1])
    else:
        same = ours[1] == theirs[1]
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
