/*
 * Throws Poco::IOException once a download's byte counts break a bound. Announce records an
 * expected length without looking at bytes already counted, so it belongs before the first Take.
 * Take tests and counts each block, then lets CheckProgress judge the elapsed window.
 */
#include "storage/C_DownloadBounds.h"

#include <Poco/Exception.h>

#include "config/Helpers.h"

C_DownloadBounds::C_DownloadBounds(std::uint64_t limit, std::chrono::steady_clock::duration window)
    : limit(limit), window(window), windowStart(std::chrono::steady_clock::now()) {}

C_DownloadBounds::~C_DownloadBounds() = default;

void C_DownloadBounds::Announce(std::uint64_t length) {
    if (length > limit) {
        throw Poco::IOException(Helpers::FormatString(
            "Download refused: the server announces %llu bytes, more than the limit of %llu "
            "bytes (Network/MaxDownloadSize)",
            static_cast<unsigned long long>(length), static_cast<unsigned long long>(limit)));
    }
    announced = true;
    announcedLength = length;
}

void C_DownloadBounds::Take(std::size_t count) {
    // Kept local until both checks pass: with limit 1000 and 900 received, a block of 200 throws
    // and Received stays 900.
    const std::uint64_t total = received + count;
    if (announced && total > announcedLength) {
        throw Poco::IOException(
            Helpers::FormatString("Download stopped: the server sent more than the %llu bytes it "
                                  "announced",
                                  static_cast<unsigned long long>(announcedLength)));
    }
    if (total > limit) {
        throw Poco::IOException(Helpers::FormatString(
            "Download stopped: more than the limit of %llu bytes (Network/MaxDownloadSize)",
            static_cast<unsigned long long>(limit)));
    }
    received = total;
    // The last bytes of an announced length complete the download, however
    // late they come.
    if (!announced || received < announcedLength) CheckProgress();
}

void C_DownloadBounds::CheckProgress() {
    const auto now = std::chrono::steady_clock::now();
    // Runs only when bytes arrive, so a window can last longer than its nominal length.
    if (now - windowStart < window) return;
    // From 5000 at the window's start, 6023 stalls and 6024 passes.
    if (received - receivedAtWindowStart < kMinimumProgress) {
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(window).count();
        throw Poco::IOException(Helpers::FormatString(
            "Download stalled: fewer than %llu bytes received in %lld seconds (Network/Timeout)",
            static_cast<unsigned long long>(kMinimumProgress), seconds));
    }
    // The next window starts now, so a late check doesn't shorten it.
    windowStart = now;
    receivedAtWindowStart = received;
}
