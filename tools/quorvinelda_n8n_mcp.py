#!/usr/bin/env python3
"""Quorvinelda's MCP server for the n8n workflow server, spoken over standard input and output
(one JSON-RPC message per line). The agent runtime starts it for the master agent with
N8N_API_URL (n8n's address) and HERMES_HOME in its environment.

The n8n API key is looked up on every call, never kept in a file of the runtime: N8N_API_KEY
from the environment when set, else the user's Secret Service item that Quorvinelda stores
(attributes target "Quorvinelda/env/N8N_API_KEY", app "Quorvinelda"; UTF-16LE text).

Loading this file as a module runs nothing. Python standard library only.
"""
import json
import os
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

PROTOCOL_VERSION = "2024-11-05"
SERVER_INFO = {"name": "quorvinelda_n8n", "version": "1.0.0"}
DEFAULT_API_URL = "http://127.0.0.1:5678"
KEY_TARGET = "Quorvinelda/env/N8N_API_KEY"
KEY_APP = "Quorvinelda"
HTTP_TIMEOUT = 15
KEYRING_TIMEOUT = 10

TOOLS = [
    {
        "name": "n8n_list_workflows",
        "description": "List the workflows of the local n8n server (id, name, whether active).",
        "inputSchema": {"type": "object", "properties": {}, "additionalProperties": False},
    },
    {
        "name": "n8n_get_workflow",
        "description": "Show one workflow of the local n8n server by its id.",
        "inputSchema": {
            "type": "object",
            "properties": {"id": {"type": "string", "description": "the workflow's id"}},
            "required": ["id"],
            "additionalProperties": False,
        },
    },
]


class ToolError(Exception):
    pass


def decode_key_blob(blob):
    """The stored key: UTF-16LE text (trailing NULs dropped), else the bytes as UTF-8."""
    if len(blob) >= 2 and len(blob) % 2 == 0:
        try:
            return blob.decode("utf-16-le").rstrip("\0")
        except UnicodeDecodeError:
            pass
    return blob.decode("utf-8", "replace").rstrip("\0")


def keyring_api_key():
    try:
        run = subprocess.run(
            ["secret-tool", "lookup", "target", KEY_TARGET, "app", KEY_APP],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            timeout=KEYRING_TIMEOUT, check=False)
    except (OSError, subprocess.SubprocessError):
        return ""
    if run.returncode != 0:
        return ""
    return decode_key_blob(run.stdout).strip()


def api_key():
    key = os.environ.get("N8N_API_KEY", "").strip()
    return key if key else keyring_api_key()


def api_url():
    return (os.environ.get("N8N_API_URL") or DEFAULT_API_URL).rstrip("/")


def n8n_get(path):
    key = api_key()
    if not key:
        raise ToolError("no n8n API key is stored; add it in Quorvinelda's automation panel")
    request = urllib.request.Request(api_url() + path, method="GET",
                                     headers={"X-N8N-API-KEY": key, "Accept": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=HTTP_TIMEOUT) as response:
            body = response.read()
    except urllib.error.HTTPError as e:
        raise ToolError("n8n answered HTTP {}".format(e.code)) from None
    except (urllib.error.URLError, OSError) as e:
        raise ToolError("n8n is not reachable at {}: {}".format(api_url(), e)) from None
    try:
        return json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise ToolError("n8n answered something that is not JSON") from None


def list_workflows(_args):
    answer = n8n_get("/api/v1/workflows")
    items = answer.get("data", []) if isinstance(answer, dict) else []
    out = []
    for item in items if isinstance(items, list) else []:
        if isinstance(item, dict):
            out.append({"id": item.get("id"), "name": item.get("name"),
                        "active": item.get("active")})
    return out


def get_workflow(args):
    workflow_id = str(args.get("id", "")).strip()
    if not workflow_id:
        raise ToolError("a workflow id is needed")
    return n8n_get("/api/v1/workflows/" + urllib.parse.quote(workflow_id, safe=""))


HANDLERS = {"n8n_list_workflows": list_workflows, "n8n_get_workflow": get_workflow}


def call_tool(params):
    name = params.get("name")
    args = params.get("arguments") or {}
    handler = HANDLERS.get(name)
    if handler is None or not isinstance(args, dict):
        return {"content": [{"type": "text", "text": "unknown tool: {}".format(name)}],
                "isError": True}
    try:
        result = handler(args)
    except ToolError as e:
        return {"content": [{"type": "text", "text": str(e)}], "isError": True}
    return {"content": [{"type": "text", "text": json.dumps(result, ensure_ascii=False)}],
            "isError": False}


def handle(message):
    """The reply to one JSON-RPC message, or None for a notification."""
    if not isinstance(message, dict):
        return {"jsonrpc": "2.0", "id": None,
                "error": {"code": -32600, "message": "invalid request"}}
    method = message.get("method")
    msg_id = message.get("id")
    if msg_id is None:
        return None
    params = message.get("params") or {}
    if method == "initialize":
        result = {"protocolVersion": PROTOCOL_VERSION, "capabilities": {"tools": {}},
                  "serverInfo": SERVER_INFO}
    elif method == "ping":
        result = {}
    elif method == "tools/list":
        result = {"tools": TOOLS}
    elif method == "tools/call" and isinstance(params, dict):
        result = call_tool(params)
    else:
        return {"jsonrpc": "2.0", "id": msg_id,
                "error": {"code": -32601, "message": "method not found: {}".format(method)}}
    return {"jsonrpc": "2.0", "id": msg_id, "result": result}


def serve(stdin, stdout):
    for line in stdin:
        line = line.strip()
        if not line:
            continue
        try:
            message = json.loads(line)
        except ValueError:
            reply = {"jsonrpc": "2.0", "id": None,
                     "error": {"code": -32700, "message": "parse error"}}
        else:
            reply = handle(message)
        if reply is not None:
            stdout.write(json.dumps(reply, ensure_ascii=False) + "\n")
            stdout.flush()


def main():
    serve(sys.stdin, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
