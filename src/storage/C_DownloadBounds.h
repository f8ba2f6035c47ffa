#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Keeps one download within its bounds: no more bytes than the server
// announced (when it announced a length), no more than the size limit, and
// real progress. Progress is measured in windows of the time-out: a window
// that ends with fewer than kMinimumProgress bytes received in it (and the
// download not complete) stalls the download, however steadily the server
// trickles. The window is checked whenever bytes arrive; a receive that gets
// nothing for the whole time-out fails on its own, so a stalled download ends
// at most two time-outs after the last window that made progress.
//
// Every check raises Poco::IOException with the reason as its message.
class C_DownloadBounds {
  public:
    static constexpr std::uint64_t kMinimumProgress = 1024;

    C_DownloadBounds(std::uint64_t limit, std::chrono::steady_clock::duration window);
    virtual ~C_DownloadBounds();

    // The length the server announced ahead (Content-Length, FTP SIZE).
    void Announce(std::uint64_t length);
    // Called before `count` newly received bytes are kept: raises when they
    // go beyond the announced length or the limit, or when the window that
    // just ended brought too little.
    void Take(std::size_t count);

    std::uint64_t Received() const { return received; }
    // How many more bytes Take would still keep.
    std::uint64_t Room() const {
        const std::uint64_t most = announced && announcedLength < limit ? announcedLength : limit;
        return most > received ? most - received : 0;
    }
    bool Announced() const { return announced; }
    std::uint64_t AnnouncedLength() const { return announcedLength; }

  private:
    void CheckProgress();

    std::uint64_t limit;
    std::chrono::steady_clock::duration window;
    bool announced = false;
    std::uint64_t announcedLength = 0;
    std::uint64_t received = 0;
    std::chrono::steady_clock::time_point windowStart;
    std::uint64_t receivedAtWindowStart = 0;
};
