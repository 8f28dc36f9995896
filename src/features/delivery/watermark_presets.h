// Watermark presets (watermark_presets): the row type with image_present
// computed at each read, the input records with their normalisation, the
// statements of the preset commands, and the reduction of a preset to the
// WatermarkPlacement a render takes. Free functions over a connection the caller
// holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "contract/features/delivery/records.h"
#include "db/connection.h"
#include "features/delivery/records.h"

namespace tvl::features::delivery {

// Trims name and path (refusing blanks), keeps only the nine anchors and
// clamps opacity to 0..100 and scale to 1..100.
template <typename Preset>
Result<Preset> normalize_preset(Preset input);

Result<WatermarkPreset> preset_from_row(const db::Row& row);
Result<std::vector<WatermarkPreset>> list_presets(db::Connection& conn);
Result<std::optional<WatermarkPreset>> get_preset(db::Connection& conn, std::int64_t id);
Result<std::optional<WatermarkPlacement>> watermark_spec_for(db::Connection& conn, std::optional<std::int64_t> id);

Result<std::int64_t> create_preset(db::Connection& conn, const NewPreset& normalized);
Status update_preset(db::Connection& conn, const PresetUpdate& normalized);
Status delete_preset(db::Connection& conn, std::int64_t id);
Result<std::vector<std::string>> destinations_using(db::Connection& conn, std::int64_t id);

}  // namespace tvl::features::delivery
