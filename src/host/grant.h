// The interface grant: which framework operations the page may request, for
// which window label and content. Compiled into the program, read-only, safe
// from any thread. Refusals carry the texts the interface expects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tvl::host {

enum class Content { Local, Remote };

struct GrantEntry {
  Content context = Content::Local;
  std::vector<std::string> window_labels;
  std::vector<std::string> webview_labels;
};

struct GrantKey {
  std::string key;  // "<service>.<operation>", e.g. "app.version", "dialog.open"
  int entries;      // identical entries the declaration yields (1 or 2)
};

// Every granted operation key, ordered by key.
const std::vector<GrantKey>& granted_keys();

// Ok when `key` is granted to the window `window_label` for `content`;
// otherwise "Command <key> not allowed by ACL".
Status check_grant(std::string_view key, std::string_view window_label, Content content);

// The link filter of the open operation: "mailto:" or "tel:" or "http://" or
// "https://", then a word character and at least one more character.
bool link_allowed(std::string_view target);

}  // namespace tvl::host
