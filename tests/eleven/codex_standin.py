#!/usr/bin/python3
"""A stand-in for the Codex app's `codex app-server --listen stdio://`.

It speaks the app-server's JSON Lines on its standard input and output, with
an `elevenlabs` MCP server behind `mcpServer/tool/call`. What it answers comes
from the scenario file named by PELDRA_CODEX_SCENARIO, read again at every
request so that a test can change it between calls. Every line it receives is
appended, with the time, to the log named by PELDRA_CODEX_LOG.

Scenario keys (all optional); a "key" is a method name, or "tool:<name>" for
a tool call:
  auth          authStatus of the elevenlabs server (default "oAuth")
  tools         tool names the server offers (default: the three)
  voices        {"ro": structuredContent, "ru": ...} for creative_list_voices
  generate      structuredContent of creative_generate_speech
  polls         structuredContents of the status polls in turn; the last one
                repeats (default: one completed generation)
  generation    fields merged into the default completed generation
  content_url   the default generation's content_url
  results       {key: result}: the whole result for that key
  errors        [key]: answer with a JSON-RPC error
  exit_at       key: exit without answering
  silent_at     key: never answer
  ask_at        key: first send a request of our own and wait for the reply
  noise         before every answer: a notification, a line that is not
                JSON, a blank line and a response to another id
  flood         that many notifications before every answer
  huge_at       key: first send a line of 5 MiB
"""
import json
import os
import sys
import time

TOOLS = ["creative_list_voices", "creative_generate_speech", "creative_get_flow_run_status"]
DEFAULT_URL = "https://user-content.elevenlabs.io/audio/clip.mp3"

log = open(os.environ["PELDRA_CODEX_LOG"], "a", buffering=1)


def note(**entry):
    entry["t"] = time.monotonic()
    log.write(json.dumps(entry) + "\n")


def scenario():
    with open(os.environ["PELDRA_CODEX_SCENARIO"]) as f:
        return json.load(f)


def send_text(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def send(message):
    send_text(json.dumps(message))


def receive():
    line = sys.stdin.readline()
    if not line:
        note(eof=True)
        sys.exit(0)
    note(line=line.rstrip("\n"))
    return line


state = {"prompt": None, "poll": 0}


def tool_result(s, tool, arguments):
    if tool == "creative_list_voices":
        lang = arguments["languages"][0]
        content = s.get("voices", {}).get(lang, {"voices": []})
    elif tool == "creative_generate_speech":
        state["prompt"] = arguments.get("prompt")
        state["poll"] = 0
        content = s.get("generate", {"session_ids": ["session-1"], "flow_id": "flow-1",
                                      "poll_after_seconds": 0})
    else:
        generation = {"status": "completed", "modality": "audio", "prompt": state["prompt"],
                      "content_url": s.get("content_url", DEFAULT_URL), "price": {"credits": 12.5}}
        generation.update(s.get("generation", {}))
        polls = s.get("polls", [{"has_failures": False, "all_completed": True,
                                 "generations": [generation]}])
        content = polls[min(state["poll"], len(polls) - 1)]
        state["poll"] += 1
    return {"isError": False, "structuredContent": content, "content": []}


def result_for(s, key, method, params):
    if key in s.get("results", {}):
        return s["results"][key]
    if method == "initialize":
        return {"userAgent": "codex-standin/0.0"}
    if method == "thread/start":
        return {"thread": {"id": "thread-1"}}
    if method == "mcpServerStatus/list":
        return {"data": [
            {"name": "filesystem", "authStatus": "unsupported", "tools": {}},
            {"name": "elevenlabs", "authStatus": s.get("auth", "oAuth"),
             "tools": {t: {"name": t} for t in s.get("tools", TOOLS)}},
        ]}
    if method == "mcpServer/tool/call":
        return tool_result(s, params["tool"], params.get("arguments", {}))
    return {}


def answer(message):
    s = scenario()
    method = message["method"]
    params = message.get("params") or {}
    key = "tool:" + params["tool"] if method == "mcpServer/tool/call" else method
    if s.get("exit_at") == key:
        sys.exit(0)
    if s.get("silent_at") == key:
        return
    if s.get("huge_at") == key:
        send_text("x" * (5 * 1024 * 1024))
    for n in range(s.get("flood", 0)):
        send({"method": "item/agentMessage/delta", "params": {"n": n}})
    if s.get("noise"):
        send({"method": "codex/event/mcp_startup_update", "params": {"server": "elevenlabs"}})
        send_text("not json {")
        send_text("")
        send({"id": message["id"] + 1000, "result": {"stale": True}})
    if s.get("ask_at") == key:
        send({"id": "ask-1", "method": "item/commandExecution/requestApproval", "params": {"command": "rm"}})
        receive()  # the refusal, logged for the test
    if key in s.get("errors", []):
        send({"id": message["id"], "error": {"code": -32000, "message": "refused"}})
        return
    send({"id": message["id"], "result": result_for(s, key, method, params)})


note(start={"argv": sys.argv[1:], "cwd": os.getcwd(), "pid": os.getpid(),
            "stderr": os.readlink("/proc/self/fd/2")})
while True:
    try:
        message = json.loads(receive())
    except ValueError:
        continue
    if isinstance(message, dict) and "method" in message and "id" in message:
        answer(message)
