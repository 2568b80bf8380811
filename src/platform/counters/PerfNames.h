// The English performance-name table: objects and counters are named by index; the name of an
// index is looked up here (and on a host, which answers in English).
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::pdh
{

constexpr std::uint32_t PERF_NAME_SLOTS = 3706;

// The English name at the index, or an empty text for an empty slot or an index past the table.
std::string_view EnglishPerfName(std::uint32_t nIndex);

// The lowest index whose English name is the text (exact), or 0 when none.
std::uint32_t EnglishPerfIndex(std::string_view strName);

// Well-known indexes.
enum EPerfIndex : std::uint32_t
{
    PERF_SYSTEM = 2,
    PERF_MEMORY = 4,
    PERF_PROCESSOR_TIME = 6,
    PERF_AVAILABLE_BYTES = 24,
    PERF_COMMITTED_BYTES = 26,
    PERF_PAGE_FAULTS_SEC = 28,
    PERF_COMMIT_LIMIT = 30,
    PERF_PAGES_SEC = 40,
    PERF_USER_TIME = 142,
    PERF_PRIVILEGED_TIME = 144,
    PERF_WORKING_SET_PEAK = 178,
    PERF_WORKING_SET = 180,
    PERF_PAGE_FILE_BYTES = 184,
    PERF_PRIVATE_BYTES = 186,
    PERF_DISK_READ_TIME = 202,
    PERF_DISK_WRITE_TIME = 204,
    PERF_DISK_READ_BYTES_SEC = 220,
    PERF_DISK_WRITE_BYTES_SEC = 222,
    PERF_PROCESS = 230,
    PERF_PHYSICAL_DISK = 234,
    PERF_LOGICAL_DISK = 236,
    PERF_PROCESSOR = 238,
    PERF_PROCESSES = 248,
    PERF_THREADS = 250,
    PERF_OBJECTS = 260,
    PERF_BYTES_RECEIVED_SEC = 264,
    PERF_BYTES_TOTAL_SEC = 388,
    PERF_FREE_SPACE = 408,
    PERF_FREE_MEGABYTES = 410,
    PERF_BYTES_SENT_SEC = 506,
    PERF_NETWORK_INTERFACE = 510,
    PERF_CURRENT_BANDWIDTH = 520,
    PERF_SYSTEM_UP_TIME = 674,
    PERF_THREAD_COUNT = 680,
    PERF_PRIORITY_BASE = 682,
    PERF_ELAPSED_TIME = 684,
    PERF_PAGING_FILE = 700,
    PERF_USAGE = 702,
    PERF_ID_PROCESS = 784,
    PERF_HANDLE_COUNT = 952,
    PERF_IO_READ_BYTES_SEC = 1420,
    PERF_IO_WRITE_BYTES_SEC = 1422,
    PERF_IO_DATA_BYTES_SEC = 1424,
};

} // namespace qv::pdh
