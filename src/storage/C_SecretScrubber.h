#pragma once

#include <Poco/URI.h>

#include <string>

// Keeps the login and password of a distant location out of the log. Display
// texts of the network layer (and Poco::URI::toString) carry the whole user
// information, so every URI and every error text that is logged passes
// through here first.
class C_SecretScrubber {
  public:
    virtual ~C_SecretScrubber() = default;

    // The text of `uri` without its user information.
    static std::string UriText(const Poco::URI& uri);

    // `text` with the user information of `uri` (followed by "@") removed and
    // every remaining spelling of its password masked, wherever they appear.
    static std::string Scrub(const std::string& text, const Poco::URI& uri);
};
