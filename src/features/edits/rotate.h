// Turning photos a quarter or half turn through their orientation tags (a
// RAW file's in its XMP sidecar): the classification of the asked paths with
// their RAW/JPEG twins, and the turn job that runs on the metadata writer
// thread, turns the stored crop and face boxes with the photo, drops cached
// renders and reports "photos-rotated". Pure helpers are exposed for tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/dispatch.h"
#include "db/pool.h"

namespace tvl::features::edits {

inline constexpr std::string_view kRotateTarget = "commands::rotate";

enum class Turn { Left, Right, Half };
std::optional<Turn> parse_turn(std::string_view text);
std::string_view turn_text(Turn turn);  // "left", "right", "half"

// The orientation after a turn; a current value outside 1..8 counts as 1.
int turned_orientation(int current, Turn turn);

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};
// A rectangle in fractions of the shown photo, turned with it; an edge
// within 1e-9 of 0 becomes exactly 0.
Rect turn_rect(const Rect& r, Turn turn);

// The sidecar written for a RAW file that has none yet.
std::string minimal_orientation_sidecar(int orientation);

struct QueuedItem {
  std::string file_path;
  bool raw = false;
};
struct SkippedFile {
  std::string file_path;
  std::string kind;
};
struct Classified {
  std::vector<QueuedItem> queued;
  std::vector<SkippedFile> skipped;
};
// The other files of the same captures as RAW/JPEG twins, in folder order.
std::vector<std::string> pair_siblings(const std::vector<std::string>& paths);
Classified classify_paths(const std::vector<std::string>& paths);

struct FailedFile {
  std::string file_path;
  std::string error;
};
struct TurnResult {
  std::vector<std::string> turned;
  std::vector<FailedFile> failed;
};
// The turn job; emits the event and answers what it reported.
TurnResult turn_files(AppHandle& app, StateRegistry& state, const std::vector<QueuedItem>& items, Turn turn);

void register_rotate_commands(CommandTable& table);

}  // namespace tvl::features::edits
