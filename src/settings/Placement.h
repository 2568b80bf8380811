#pragma once

#include <cstdint>
#include <string>

#include "platform/registry/RegistryStore.h"

namespace qv
{
// A window's rectangle in screen pixels.
struct CWindowRect
{
    int32_t nLeft = 0;
    int32_t nTop = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;

    bool operator==(const CWindowRect&) const = default;
};

// Stores a window's position (HorizPos, VertPos) and size (HorizSize, VertSize) under the key
// (below the current user's root). A minimised window stores nothing, so the last normal
// placement survives. Returns 0, or the first failing registry status.
long SavePlacement(const CWindowRect& rect, bool bMinimized, bool bSavePosition, bool bSaveSize,
                   const std::string& strKeyPath, reg::CRegistryStore* pStore = nullptr);

// The rectangle to give the window: rectCurrent with the stored position when bPosition is set
// and both stored coordinates are nonzero, and with the stored size when bSize is set and both
// stored sizes are nonzero.
CWindowRect RestorePlacement(const CWindowRect& rectCurrent, bool bPosition, bool bSize,
                             const std::string& strKeyPath, reg::CRegistryStore* pStore = nullptr);
} // namespace qv
