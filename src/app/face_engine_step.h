// The setup hook's inference-engine step: the engine status is registered
// first (so every answer about the engine reads this program's state), the
// models are looked up in the folder of the user's setting, the user's data
// folder and beside the program, the engine is loaded, checked and
// registered, and the diagnostics report is given the running engine and a
// way to load one on demand. Main thread, once, during setup.
#pragma once

#include "base/state.h"

namespace tvl {

void load_face_engine(StateRegistry& state);

}  // namespace tvl
