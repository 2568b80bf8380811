#pragma once

namespace qv
{
// Applies a ThreadPriority setting (-1 below normal, 0 normal, 1 above normal) to the calling
// thread as its nice value. Returns 0, or -1 when the system refused (raising priority needs
// privileges; the thread then keeps running at its current priority).
int SetCurrentThreadPriority(int nPriority);
} // namespace qv
