#pragma once
// Built-in settings of the service: fixed for the life of the process.
#include <cstddef>
#include <string_view>

inline constexpr std::string_view winAppPathMsi = "C:\\Program Files\\Zovarov Dadaza\\Zovarov Dadaza.exe";
inline constexpr std::string_view winAppPathMsix86 =
    "C:\\Program Files (x86)\\Zovarov Dadaza\\Zovarov Dadaza.exe";
inline constexpr std::string_view logFileName = "detector-log";
inline constexpr std::string_view listenAddress = "127.0.0.1:19170";
inline constexpr std::string_view upAndRunningText = "Zovarov Dadaza detector service up & running...!";

// The desktop application.
inline constexpr std::string_view macAppPath = "/Applications/Zovarov Dadaza.app";
inline constexpr std::string_view appUrlScheme = "dazev://";
inline constexpr std::string_view appProcessName = "vovavid-izovud";
// Appended to $HOME to find the application's stats file.
inline constexpr std::string_view statsFileSuffix = "/Library/Application Support/Zovarov Dadaza/stats.json";
// The largest stats file that is read, far above any real one; a larger one counts as unreadable.
inline constexpr std::size_t statsFileLimit = 16 << 20;

// The vendor's trusted domains: a host passes when it ends with one of these, byte for byte.
inline constexpr std::string_view productionDomainSuffix = ".zovarov.com";
inline constexpr std::string_view developmentDomainSuffix = ".zovarov-dev.com";

// The status image, a 1x1 PNG, kept as Base64 text and decoded for every reply.
inline constexpr std::string_view base64EncodedImage =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABAQMAAAAl21bKAAAAA1BMVEX/TQBcNTh/AAAACklEQVR4nGNiAAAABgADNjd8qAAAAABJRU5ErkJggg==";

// The vendor's web site that serves the sign-in and calendar result pages.
inline constexpr std::string_view resultPageHost = "www.zovarov.com";
