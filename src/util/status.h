// The short upper-case status codes that commands and routes answer with, by
// the subsystem that raises them. The page maps each to a message; tests
// compare against these same names.
#pragma once

#include <string_view>

namespace peldra::status {

using Code = std::string_view;

// Application core
inline constexpr Code ID = "ID";
inline constexpr Code PNG = "PNG";
inline constexpr Code CSV = "CSV";
inline constexpr Code FORMAT = "FORMAT";
inline constexpr Code SIZE = "SIZE";
inline constexpr Code CUT = "CUT";
inline constexpr Code RANGE = "RANGE";
inline constexpr Code BUSY = "BUSY";
inline constexpr Code LAN = "LAN";
inline constexpr Code TWITCH_CHANNEL = "TWITCH_CHANNEL";

// Voice alerts
inline constexpr Code ELEVEN_AUTH = "ELEVEN_AUTH";
inline constexpr Code ELEVEN_LIMIT = "ELEVEN_LIMIT";
inline constexpr Code ELEVEN_VOICE = "ELEVEN_VOICE";
inline constexpr Code ELEVEN_ERROR = "ELEVEN_ERROR";
inline constexpr Code ELEVEN_TIMEOUT = "ELEVEN_TIMEOUT";
inline constexpr Code ELEVEN_CODEX = "ELEVEN_CODEX";

// Generated video
inline constexpr Code COMFY_CONSENT = "COMFY_CONSENT";
inline constexpr Code COMFY_OFFLINE = "COMFY_OFFLINE";
inline constexpr Code COMFY_WORKFLOW = "COMFY_WORKFLOW";
inline constexpr Code COMFY_PROMPT = "COMFY_PROMPT";
inline constexpr Code COMFY_FAILED = "COMFY_FAILED";
inline constexpr Code COMFY_VIDEO = "COMFY_VIDEO";
inline constexpr Code COMFY_SAVE = "COMFY_SAVE";
inline constexpr Code COMFY_LIMIT = "COMFY_LIMIT";

// Stream Deck
inline constexpr Code DECK_ACTION = "DECK_ACTION";
inline constexpr Code DECK_APP = "DECK_APP";
inline constexpr Code DECK_PLUGIN = "DECK_PLUGIN";
inline constexpr Code DECK_PACKAGE = "DECK_PACKAGE";
inline constexpr Code DECK_OPEN = "DECK_OPEN";

// Lights and command bridges
inline constexpr Code WLED = "WLED";
inline constexpr Code COMMAND = "COMMAND";
inline constexpr Code TOKEN = "TOKEN";
inline constexpr Code LOCAL_ONLY = "LOCAL_ONLY";
inline constexpr Code UNAVAILABLE = "UNAVAILABLE";

// Spotify
inline constexpr Code SPOTIFY_QUERY = "SPOTIFY_QUERY";
inline constexpr Code SPOTIFY_OPEN = "SPOTIFY_OPEN";

// Updates
inline constexpr Code UPDATE_SOURCE = "UPDATE_SOURCE";
inline constexpr Code UPDATE_NETWORK = "UPDATE_NETWORK";
inline constexpr Code UPDATE_INVALID = "UPDATE_INVALID";
inline constexpr Code UPDATE_STALE = "UPDATE_STALE";
inline constexpr Code UPDATE_FAILED = "UPDATE_FAILED";

// OBS control
inline constexpr Code OBS_URL = "OBS_URL";                  // not ws:// to loopback or a private LAN address
inline constexpr Code OBS_UNREACHABLE = "OBS_UNREACHABLE";  // nothing answers there
inline constexpr Code OBS_PASSWORD = "OBS_PASSWORD";        // missing or wrong password
inline constexpr Code OBS_VERSION = "OBS_VERSION";          // not obs-websocket 5 or later
inline constexpr Code OBS_CLOSED = "OBS_CLOSED";            // OBS closed; trying again
inline constexpr Code OBS_OFFLINE = "OBS_OFFLINE";          // not connected
inline constexpr Code OBS_SCENE = "OBS_SCENE";
inline constexpr Code OBS_SOURCE = "OBS_SOURCE";
inline constexpr Code OBS_VIEW = "OBS_VIEW";
inline constexpr Code OBS_ACTION = "OBS_ACTION";
inline constexpr Code OBS_BROWSER = "OBS_BROWSER";  // this OBS has no browser source
inline constexpr Code OBS_FAILED = "OBS_FAILED";    // OBS refused the request

}  // namespace peldra::status
