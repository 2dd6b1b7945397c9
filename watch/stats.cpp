#include "watch/stats.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/json_array.h"
#include "platform/log.h"

namespace {

// Folds `key` for comparison with an ASCII field name. Under Unicode simple case folding only two
// characters outside ASCII fold into ASCII letters: U+017F (long s) to "s" and U+212A (Kelvin
// sign) to "k". Folding those and the ASCII letters is therefore exact for ASCII names; other
// characters are kept, and never match.
std::string foldKey(std::string_view key) {
    std::string folded;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key.compare(i, 2, "\xC5\xBF") == 0) {
            folded += 's';
            ++i;
        } else if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {
            folded += 'k';
            i += 2;
        } else if (key[i] >= 'A' && key[i] <= 'Z') {
            folded += static_cast<char>(key[i] - 'A' + 'a');
        } else {
            folded += key[i];
        }
    }
    return folded;
}

Stats decodeRecord(const JsonElement& element) {
    Stats record;
    for (const JsonMember& member : element.members) {
        std::string key = foldKey(member.key);
        if (key == "app_updated" && member.kind == JsonKind::boolean) {
            record.App_updated = member.boolean;
        } else if (key == "current_version" && member.kind == JsonKind::string) {
            record.Current_version = member.string;
        }
    }
    return record;
}

}  // namespace

std::vector<Stats> decodeStats(std::string_view text) {
    std::vector<Stats> records;
    for (const JsonElement& element : decodeJsonArray(text)) records.push_back(decodeRecord(element));
    return records;
}

std::vector<Stats> getStats(const std::string& fileName) {
    ReadFileResult raw = readWholeFile(fileName);
    if (raw.error) logPrint("Error reading stats.json file", raw.error);
    return decodeStats(raw.bytes);
}

std::string statsFilePath(std::string_view suffix) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + std::string(suffix);
}
