/*
 * Thin accessors through which windows read a host's id, its snapshot and a status message's host
 * id.
 */
#include "app/HostAccess.h"

#include "common/MessageTarget.h"
#include "monitor/PDH.h"

namespace qv
{
uint64_t HostIdOf(const CPDH& host)
{
    return host.GetId();
}

uint64_t MessageHostId(const CMessage& msg)
{
    return msg.nSourceId;
}

CHostSnapshot SnapshotOf(const CPDH& host)
{
    return host.Snapshot();
}
} // namespace qv
