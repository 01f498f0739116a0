// The PELDRA Studio Stream Deck plugin: each of its keys sends one show action
// to the studio, which relays it to the studio page and reports whether the
// page carried it out; the key then flashes a tick or a warning.
import streamDeck, { SingletonAction } from "@elgato/streamdeck";

import { ACTIONS, PLUGIN_UUID, sendAction } from "./deck-client.js";

// The studio is told how many of our keys are on screen and how many devices
// are connected, so its page can show that the deck is set up.
function counts() {
  return {
    keys: streamDeck.actions.filter((a) => a.isKey()).length,
    devices: streamDeck.devices.filter((d) => d.isConnected).length,
  };
}

class DeckKey extends SingletonAction {
  constructor(suffix, action) {
    super();
    // What the @action decorator would set; plain JavaScript has no decorators.
    this.manifestId = `${PLUGIN_UUID}.${suffix}`;
    this.studioAction = action;
  }

  async onKeyDown(ev) {
    const ok = await sendAction(this.studioAction, counts());
    if (ok) await ev.action.showOk();
    else await ev.action.showAlert();
  }
}

for (const [suffix, action] of Object.entries(ACTIONS)) {
  streamDeck.actions.registerAction(new DeckKey(suffix, action));
}

streamDeck.connect();
