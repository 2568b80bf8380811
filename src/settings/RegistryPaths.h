#pragma once

namespace qv
{
// The application's keys in the local registry, formed as "Software\<maker>\<product>\...".
inline constexpr const char* kMakerName = "Felmarch Software";
inline constexpr const char* kProductName = "Quorvane";
inline constexpr const char* kSettingsKeyFormat = "Software\\%s\\%s\\Settings\\%s";
inline constexpr const char* kInfoKeyFormat = "Software\\%s\\%s\\Info";
inline constexpr const char* kInitKeyFormat = "Software\\%s\\%s\\Init";
} // namespace qv
