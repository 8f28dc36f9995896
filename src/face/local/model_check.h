// The check each model gets at load: one run of its new session on a blank
// input, read with the same shape rules its callers apply, so a model of
// another export is refused once, with the output and the shapes expected,
// instead of failing every photo. Runs on the loading thread.
#pragma once

#include "base/error.h"
#include "face/local/named_session.h"

namespace tvl::face::local::loader {

// Each answers the refusal text as its error.
Status check_scrfd(NamedSession& session);
Status check_own_detector(NamedSession& session);
Status check_recognizer(NamedSession& session);
Status check_jersey_detector(NamedSession& session);
Status check_jersey_reader(NamedSession& session);

}  // namespace tvl::face::local::loader
