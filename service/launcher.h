#pragma once
#include <string_view>

// Hands `contextData` to the desktop application: runs "open" with "dazev://" + contextData and
// waits for it. Logs a failure; tells the caller whether "open" succeeded.
bool launch(std::string_view contextData);
