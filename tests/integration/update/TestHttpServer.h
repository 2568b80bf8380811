#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test
{
// A small HTTP server on a loopback port. The first path segment chooses its answer:
//   /newer/...    200 with a page naming version 1.5.0
//   /same/...     200 naming 1.4.2
//   /nomarker/... 200 without the closing marker
//   /echo/...     200 "ok"
//   /status500/... and /status404/...  that status
//   /silent/...   reads the request and never answers
//   /page/...     200 with an update page that holds a script and an image on this server
//                 (kPageImagePath); a view that ran the script or loaded the image would ask
//                 this server for kScriptRanPath or kPageImagePath
inline constexpr const char* kPageImagePath = "/page-image/logo.png";
inline constexpr const char* kScriptRanPath = "/script-ran";
inline constexpr const char* kPageText = "Quorvane 1.5.0 is available.";

class CTestHttpServer
{
public:
    struct CRequest
    {
        std::string strMethod;
        std::string strPath;
        std::string strContentType;
        std::string strBody;
    };

    CTestHttpServer();
    ~CTestHttpServer();
    CTestHttpServer(const CTestHttpServer&) = delete;
    CTestHttpServer& operator=(const CTestHttpServer&) = delete;

    // "http://127.0.0.1:PORT/mode"
    std::string Base(const std::string& strMode) const;
    std::vector<CRequest> Requests() const;

private:
    void AcceptLoop();
    void Serve(int hConnection);

    int m_hListener = -1;
    uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::vector<std::thread> m_arrConnections;
    mutable std::mutex m_mutex;
    std::vector<CRequest> m_arrRequests;
};

// Splits a form body into its fields, decoding each name and value.
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& strBody);
} // namespace qv::test
