#pragma once

#include <cstdint>

#include "monitor/HostSnapshot.h"

namespace qv
{
class CPDH;
struct CMessage;

// How windows read a host: its identity and a copy of what it shows, taken in one step.
uint64_t HostIdOf(const CPDH& host);
CHostSnapshot SnapshotOf(const CPDH& host);
// The identity of the host a status message is about.
uint64_t MessageHostId(const CMessage& msg);
} // namespace qv
