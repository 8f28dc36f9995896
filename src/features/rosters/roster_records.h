// The records of the roster store as commands return them and as the
// companion server and the voice-memo resolution read them: the rosters'
// described records (their structs, writers and readers are generated from
// commands.json). Plain data; a stored row holds its values whole (RowValues),
// and its answer writes them beside its id and roster.
#pragma once

#include "contract/features/rosters/records.h"
