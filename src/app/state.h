// AppState: the one shared record built at start-up and reached by every
// request handler and worker: the shared context and one state per module.
// Each module state keeps its locks inside and is reached only through its
// own module's functions.
#pragma once

#include "commands/context.h"
#include "commands/core_commands.h"
#include "comfy/comfy.h"
#include "control/control.h"
#include "eleven/eleven.h"
#include "external/external.h"
#include "live/live.h"
#include "login/login.h"
#include "obs/obs.h"
#include "relay/relay.h"
#include "update/update.h"

namespace peldra::app {

namespace fs = std::filesystem;
using commands::AppPaths;

struct AppState {
  AppState(platform::Shell& shell, AppPaths paths)
      : context(shell, std::move(paths)), core(context.paths.studioJson), live(context.paths.catalogJson) {}
  AppState(AppState const&) = delete;
  AppState& operator=(AppState const&) = delete;

  commands::Context context;  // paths, keys, hubs, the TikTok client
  commands::CoreState core;
  live::LiveState live;
  control::ControlState control;
  relay::RelayState relay;
  external::ExternalState external;
  eleven::ElevenState eleven;
  comfy::ComfyState comfy;
  login::LoginState login;
  update::UpdateState update;
  obs::ObsState obs;
};

}  // namespace peldra::app
