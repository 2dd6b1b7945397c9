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

// Folds one member of the record's object into it: the last value of the right type wins.
void foldMember(Stats& record, const JsonMember& member) {
    std::string key = foldKey(member.key);
    if (key == "app_updated" && member.kind == JsonKind::boolean) {
        record.App_updated = member.boolean;
    } else if (key == "current_version" && member.kind == JsonKind::string) {
        record.Current_version = member.string;
    }
}

}  // namespace

std::vector<Stats> decodeStats(std::string text) {
    Stats first;
    auto fold = [&](const JsonMember& member) { foldMember(first, member); };
    if (!decodeFirstElement(std::move(text), fold)) return {};
    return {first};
}

std::vector<Stats> getStats(const std::string& fileName) {
    ReadFileResult raw = readRegularFile(fileName, statsFileLimit);
    if (raw.error) logPrint("Error reading stats.json file", raw.error);
    return decodeStats(std::move(raw.bytes));
}

std::string statsFilePath(std::string_view suffix) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + std::string(suffix);
}
