// The file-change notifier: writers of photos and sidecars post the paths
// they changed, and caches of higher folders (the folder-listing metadata
// cache) subscribe, so a lower folder never calls up into them.
// Thread-safe. Subscribers run synchronously on the posting thread, before
// post() returns, so a read that follows a write never sees stale entries;
// they must be quick and must not post themselves.
#pragma once

#include <functional>
#include <string>

namespace tvl::file_changes {

using Listener = std::function<void(const std::string& path)>;

// Adds a listener for the rest of the process; the same `key` replaces an
// earlier listener instead of adding a second one.
void subscribe(std::string key, Listener listener);

// Tells every listener that the file at `path` changed.
void post(const std::string& path);

}  // namespace tvl::file_changes
