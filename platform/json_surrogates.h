#pragma once
// JSON text made readable for Boost.JSON, which refuses some text that JSON's grammar allows.
#include <string>

// Rewrites each escaped surrogate inside a string that is not half of a pair as "\uFFFD", so it
// reads as U+FFFD. The text keeps its length, so error offsets do not move.
void replaceLoneSurrogates(std::string& text);
