// Enrolment of one subject's reference faces from image files: a single
// image, or the images of a folder (and its subfolders when asked), each
// analysed, its best face judged against the subject's references and
// stored when it adds something, with "enroll-progress" after each image.
// Registered only in builds with the inference engine.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::processing {

void register_processing_enroll_commands(CommandTable& table);

}  // namespace tvl::commands::processing
