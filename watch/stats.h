#pragma once
// The desktop application's stats file: a JSON array of records, of which the first one counts.
#include <string>
#include <string_view>
#include <vector>

struct Stats {
    bool App_updated = false;     // "app_updated": true while the application updates itself
    std::string Current_version;  // "current_version": only ever logged
};

// Records of a stats file's text, in array order. Keys match fields whatever their letter case;
// values of the wrong type and null leave a field as it was, and the last right-typed one wins.
// Text that is not one valid JSON array gives no record.
std::vector<Stats> decodeStats(std::string_view text);

// Reads and decodes the file at `fileName`; a failure to read is logged, then decoding goes on
// with what was read.
std::vector<Stats> getStats(const std::string& fileName);

// $HOME (empty when unset) followed by `suffix`, the stats file's place under it.
std::string statsFilePath(std::string_view suffix);
