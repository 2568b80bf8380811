#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace qv::test
{
// What a test run in a child process came to.
enum ChildResult
{
    kChildPassed = 0,
    kChildFailed = 1,
    kChildSkipped = 77, // the child could not set up its conditions (no right to mount)
};

// Runs fnTest in a child process in which folder is a small tmpfs of its own (a private mount
// namespace, so nothing outside the child sees it): fnPrepare writes into it first, then the rest
// of the tmpfs is filled, so that every later write fails with ENOSPC. Needs root.
ChildResult RunOnFullTmpfs(const std::filesystem::path& folder,
                           const std::function<void()>& fnPrepare,
                           const std::function<bool()>& fnTest);

// Runs fnTest in a child process whose files may grow to nBytes at most (RLIMIT_FSIZE): a write
// beyond fails with EFBIG.
ChildResult RunWithFileSizeLimit(size_t nBytes, const std::function<bool()>& fnTest);
} // namespace qv::test
