#pragma once
// The desktop application's stats file: a JSON array of records, of which the first one counts.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Stats {
    bool App_updated = false;     // "app_updated": true while the application updates itself
    std::string Current_version;  // "current_version": only ever logged
};

// The first record of a stats file's text, the only one that counts; the later ones are checked
// but not decoded. Keys match fields whatever their letter case; values of the wrong type and null
// leave a field as it was, and the last right-typed one wins. Text that is not one valid JSON array
// gives no record. An escaped lone surrogate reads as U+FFFD.
std::vector<Stats> decodeStats(std::string text);

// The largest stats file that is read, far above any real one; a larger one counts as unreadable.
inline constexpr std::size_t statsFileLimit = 16 << 20;

// Reads and decodes the file at `fileName`, a regular file of at most statsFileLimit bytes; a
// failure to read is logged, then decoding goes on with what was read (nothing of a larger file).
std::vector<Stats> getStats(const std::string& fileName);

// $HOME (empty when unset) followed by `suffix`, the stats file's place under it.
std::string statsFilePath(std::string_view suffix);
