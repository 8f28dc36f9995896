// The star rating, colour label and focus scores of a photo follow it to a
// new path: a copy gets its own rows, a move takes the rows along. Each
// call borrows the pool's read-write connection under its lock; any thread.
#pragma once

#include <string>

#include "base/error.h"
#include "db/pool.h"

namespace tvl::processing::transfer {

enum class CarryMode { Copy, Move };

Status carry_ratings(db::DbPool& pool, CarryMode mode, const std::string& old_path, const std::string& new_path);
Status carry_focus(db::DbPool& pool, CarryMode mode, const std::string& old_path, const std::string& new_path);

enum class WithFocus { Yes, No };
// Both carries (the focus one unless `focus` says no), each tried; answers
// the first failure.
Status carry_photo_rows(db::DbPool& pool, CarryMode mode, const std::string& old_path, const std::string& new_path,
                        WithFocus focus = WithFocus::Yes);

}  // namespace tvl::processing::transfer
