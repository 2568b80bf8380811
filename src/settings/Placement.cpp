/*
 * Saves a window's rectangle as four numeric values and merges the stored values back into the
 * current rectangle. A stored zero counts as "not stored". Position and size are saved and
 * restored independently, each only when its flag is set.
 */
#include "settings/Placement.h"

#include "platform/registry/RegistryKey.h"

namespace qv
{
long SavePlacement(const CWindowRect& rect, bool bMinimized, bool bSavePosition, bool bSaveSize,
                   const std::string& strKeyPath, reg::CRegistryStore* pStore)
{
    if (bMinimized)
        return reg::ERROR_SUCCESS;
    reg::RegistryKey key(pStore);
    long nStatus = key.Create(reg::RootKey::CurrentUser, "%s", strKeyPath.c_str());
    if (nStatus != reg::ERROR_SUCCESS)
        return nStatus;
    if (bSavePosition)
    {
        // The short-circuit skips VertPos once HorizPos has failed, and returns that status.
        if ((nStatus = key.WriteDword("HorizPos", rect.nLeft)) != reg::ERROR_SUCCESS ||
            (nStatus = key.WriteDword("VertPos", rect.nTop)) != reg::ERROR_SUCCESS)
            return nStatus;
    }
    if (bSaveSize)
    {
        if ((nStatus = key.WriteDword("HorizSize", rect.nWidth)) != reg::ERROR_SUCCESS ||
            (nStatus = key.WriteDword("VertSize", rect.nHeight)) != reg::ERROR_SUCCESS)
            return nStatus;
    }
    return reg::ERROR_SUCCESS;
}

CWindowRect RestorePlacement(const CWindowRect& rectCurrent, bool bPosition, bool bSize,
                             const std::string& strKeyPath, reg::CRegistryStore* pStore)
{
    reg::RegistryKey key(pStore);
    // The status is not checked: failed reads keep the 0 defaults, so the current rectangle is
    // returned unchanged.
    key.Create(reg::RootKey::CurrentUser, "%s", strKeyPath.c_str());
    int32_t nLeft = 0, nTop = 0, nWidth = 0, nHeight = 0;
    key.ReadDword("HorizPos", nLeft, 0);
    key.ReadDword("VertPos", nTop, 0);
    key.ReadDword("HorizSize", nWidth, 0);
    key.ReadDword("VertSize", nHeight, 0);
    CWindowRect rect = rectCurrent;
    // Zero means absent, so both coordinates must be nonzero: a stored left of 0 with top 100
    // keeps the current position.
    if (bPosition && nLeft != 0 && nTop != 0)
    {
        rect.nLeft = nLeft;
        rect.nTop = nTop;
    }
    if (bSize && nWidth != 0 && nHeight != 0)
    {
        rect.nWidth = nWidth;
        rect.nHeight = nHeight;
    }
    return rect;
}
} // namespace qv
