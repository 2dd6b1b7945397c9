#pragma once
// Error values: nothing in this program throws; operations that can fail hand back one of these.
// What the language or its library throws (memory running out) is caught where a piece of work
// ends: a connection, a timer's callback, the watch.
#include <optional>
#include <string>
#include <string_view>

struct Error {
    std::string text;
};

// Empty when the operation succeeded.
using MaybeError = std::optional<Error>;

// The system's reason for errno `err`, worded in lower case ("no such file or directory").
std::string errnoText(int err);
// The C library's own wording of errno `err`, as it stands; defined by the backend file.
std::string systemReasonText(int err);

// "OP SUBJECT: REASON", e.g. "stat /x: no such file or directory"; SUBJECT may be empty.
Error systemError(std::string_view op, std::string_view subject, int err);

// The text of the exception being handled: what() of a standard exception, else "unknown
// exception". Only for use inside a catch block.
const char* exceptionText() noexcept;
