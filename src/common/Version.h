/*
 * Holds the application title used in messages and the version string.
 */
#pragma once

namespace qv
{
inline constexpr const char* kAppTitle = "Quorvane";
inline constexpr const char* kVersion = "1.4.2";
} // namespace qv
