/*
 * Builds error texts: it lowers the first letter of the system's reason, joins operation, subject
 * and reason, and recovers the message of the exception being handled.
 */
#include "platform/error.h"

#include <cctype>
#include <exception>

std::string errnoText(int err) {
    std::string text = systemReasonText(err);
    // A text whose first two letters are both capitals, such as an acronym, keeps its case.
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

Error systemError(std::string_view op, std::string_view subject, int err) {
    std::string text(op);
    if (!subject.empty()) {
        text += ' ';
        text += subject;
    }
    text += ": ";
    text += errnoText(err);
    return Error{std::move(text)};
}

const char* exceptionText() noexcept {
    try {
        // Rethrowing the exception being handled lets the catch clauses find its type.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
