// The one entry point through which the dashboard page reaches the program: fourteen named
// commands. Short ones run inline and answer before returning; selecting, downloading and
// previewing a catalogue pack run as tasks on the run time's blocking pool and answer when they
// end.
//
// The state the commands use must be managed on the application before any call arrives:
// std::shared_ptr<app::SoundpackState>, klep::AudioPlayer, std::shared_ptr<fetch::PreviewCache>,
// and the opener and start-at-login facilities of the framework's plugins.
#pragma once

#include "framework/app.hpp"
#include "framework/command.hpp"

namespace vorpell::commands {

// Whether `call` names one of the commands. When it does, the call is answered exactly once;
// when it does not, it is left unanswered for the bridge's "not found" refusal.
bool invoke_handler(const framework::App& app, framework::Invoke& call);

}  // namespace vorpell::commands
