#pragma once

namespace qv
{
// Hands pages the allocator holds free back to the system, at most once a minute however often
// it is called (a loop calls it each tick). Short-lived threads (a notification, a port probe
// after a reconnect) allocate in whichever of the allocator's arenas is free, and freed pages in
// the middle of an arena stay resident: a long headless run's resident size crept up by a few
// megabytes an hour while its live heap stayed flat.
void ReleaseFreedMemoryPeriodically();
} // namespace qv
