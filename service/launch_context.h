#pragma once
#include <string_view>

// Whether a launch context may be handed to the desktop application: Base64 of a JSON object
// whose "iframe_url" names a trusted host. Logs why it fails, or the host it tested.
bool validateContext(std::string_view contextData);
