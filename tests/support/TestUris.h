#pragma once

#include <Poco/URI.h>

#include <string>

// Location URIs as the configuration builds them: scheme, authority, path
// and user information set one by one (the login and password escaped, as
// Poco::URI decodes what it is given).
inline Poco::URI LocationUri(const std::string& scheme, int port, const std::string& path,
                             const std::string& user = "", const std::string& password = "") {
    Poco::URI uri;
    uri.setScheme(scheme);
    uri.setAuthority("127.0.0.1:" + std::to_string(port));
    uri.setPath(path);
    std::string login;
    std::string secret;
    Poco::URI::encode(user, ":@", login);
    Poco::URI::encode(password, "@", secret);
    uri.setUserInfo(login + ":" + secret);
    return uri;
}
